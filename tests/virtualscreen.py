"""An X server of the test's own, and waiting for what it shows, for the tests in Python."""

import os
import subprocess
import time


def start_xvfb(log=subprocess.DEVNULL):
    """Starts an Xvfb of the test's own; returns the process and its display, ":N".

    Numbers are tried from one that depends on the process, clear of the low ones that tools
    pick by habit; the server says when it takes connections. It must not reset when its last
    client leaves: the accessibility bus's launcher connects and leaves as the game starts.
    """
    number = 100 + os.getpid() % 800
    for _ in range(20):
        number = 100 + (number + 37) % 800
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                stdout=log, stderr=log)
        os.close(write)
        with os.fdopen(read) as ready:
            started = ready.readline().strip() == str(number)
        if started:
            return xvfb, f":{number}"
        xvfb.kill()
        xvfb.wait()
    return None, None


def wait_for(condition, seconds, pause=0.02):
    """The condition's first true value within seconds, else its value then."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(pause)
    return condition()
