#!/usr/bin/python3
"""A whole game from the keyboard, on Wayland.

The game runs as a native Wayland client of a weston of the test's own, nested in an Xvfb of
the test's own: weston's X11 backend takes real key presses from xdotool and hands them to
the game as Wayland input, the Wayland text input protocol included, with no input method
module in Qt. The player Tabs into the name box and out again, goes back to スタート with
Shift+Tab, presses Return and hits every creature it sees with the key in its door's place.
The score file must then hold the result under "NoName": the box was passed through, not
typed into.

    tst_wayland.py GAME_EXECUTABLE

A tool that the test needs and cannot find fails it.
"""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import time

from prerequisites import missing
from virtualscreen import start_xvfb, wait_for

PINK = (255, 192, 255)  # the window's client area
CLIENT_WIDTH, CLIENT_HEIGHT = 608, 391
CELL, PITCH, LEFT, TOP = 69, 72, 24, 40  # the board's cells in the client area
FRAME = 2  # a cell's frame, round its picture
KEYS = "1234qwerasdfzxcv"  # the keys of the board's places on a US keyboard
TOP_ROW = [0, 3, 1, 2]  # the cells of the top row, from left to right


def missing_tools():
    return missing(programs=(("Xvfb", "xvfb"), ("weston", "weston"), ("xdotool", "xdotool")),
                   modules=(("Xlib", "python3-xlib"),))




class Screen:
    """The X server's screen, as weston shows the game on it."""

    def __init__(self, display):
        from Xlib import X, display as xdisplay
        self.X = X
        self.display = xdisplay.Display(display)
        self.root = self.display.screen().root

    def focus_weston(self):
        weston = self.root.query_tree().children[-1]
        weston.set_input_focus(self.X.RevertToParent, self.X.CurrentTime)
        self.display.sync()

    def shot(self):
        geometry = self.root.get_geometry()
        image = self.root.get_image(0, 0, geometry.width, geometry.height, self.X.ZPixmap,
                                    0xFFFFFFFF)
        return geometry.width, geometry.height, image.data

    @staticmethod
    def pixel(shot, x, y):
        width, _, data = shot
        blue, green, red = data[4 * (y * width + x):4 * (y * width + x) + 3]
        return red, green, blue

    def client_area(self):
        """The top left of the game's client area: the pink area the size of the client."""
        shot = self.shot()
        width, height, _ = shot
        for y in range(0, height - CLIENT_HEIGHT, 4):
            for x in range(0, width - CLIENT_WIDTH, 4):
                if self.pixel(shot, x, y) != PINK:
                    continue
                # Back to the area's corner, then its far corner and the foot between the
                # buttons must be pink too.
                while x > 0 and self.pixel(shot, x - 1, y) == PINK:
                    x -= 1
                while y > 0 and self.pixel(shot, x, y - 1) == PINK:
                    y -= 1
                if (self.pixel(shot, x + CLIENT_WIDTH - 1, y + CLIENT_HEIGHT - 1) == PINK
                        and self.pixel(shot, x + 300, y + 381) == PINK):
                    return x, y
        return None

    def picture(self, shot, client, place):
        """What the cell at a board place shows, without its frame."""
        width, _, data = shot
        x = client[0] + LEFT + PITCH * (place % 4) + FRAME
        y = client[1] + TOP + PITCH * (place // 4) + FRAME
        side = CELL - 2 * FRAME
        return b"".join(data[4 * ((y + row) * width + x):4 * ((y + row) * width + x + side)]
                        for row in range(side))


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=True,
                          capture_output=True, text=True, timeout=30).stdout


def play(game, work):
    """Plays the game on weston; returns an error, or None."""
    log = open(os.path.join(work, "servers.log"), "w")
    xvfb, display = start_xvfb(log)
    if not xvfb:
        log.close()
        return "Xvfb could not be started"
    processes = [xvfb]
    try:
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        env = {name: value for name, value in os.environ.items()
               if not name.startswith(("QT_", "WAYLAND_", "XDG_", "GTK_", "XMODIFIERS"))}
        env.update(DISPLAY=display, XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8", HOME=work)
        processes.append(subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--no-config",
             "--socket=wayland-test", "--width=900", "--height=700", "--idle-time=0"],
            env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL))
        socket = os.path.join(runtime, "wayland-test")
        if not wait_for(lambda: os.path.exists(socket), 20, pause=0.1):
            return "weston did not start (see servers.log)"

        # A copy of the game, so that its score file is a fresh one beside it.
        folder = os.path.join(work, "game")
        os.mkdir(folder)
        copy = shutil.copy(game, os.path.join(folder, "nupipokari"))
        game_log = open(os.path.join(work, "game.log"), "w")
        processes.append(subprocess.Popen(
            [copy], env=dict(env, QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY="wayland-test"),
            stdout=game_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))

        screen = Screen(display)
        client = wait_for(screen.client_area, 30, pause=0.5)
        if not client:
            return "the game's window never showed on weston (is qt6-wayland installed?)"
        # weston's window, the server's one, takes the keys.
        screen.focus_weston()

        def key(*names):
            xdotool(display, "key", "--delay", "80", *names)

        shot = screen.shot()
        doors = [screen.picture(shot, client, place) for place in range(16)]

        # Into the name box and out again, then back to スタート past the name box.
        key("shift+Tab", "Tab")
        key("shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Return")
        score_file = os.path.join(folder, "scoa.ini")
        creature, hits, started = None, 0, time.monotonic()
        while not os.path.exists(score_file) and time.monotonic() - started < 120:
            shot = screen.shot()
            for place in range(16):
                picture = screen.picture(shot, client, place)
                if picture == doors[place]:
                    continue
                creature = creature or picture  # the first picture other than a door
                if picture == creature:
                    key(KEYS[place])
                    hits += 1
            time.sleep(0.05)
        print(f"{hits} hits by key in {time.monotonic() - started:.0f} s")
        if not wait_for(lambda: os.path.exists(score_file), 20, pause=0.1):
            return "no score file: the game never ended"
        time.sleep(1)
        with open(score_file, "rb") as file:
            text = file.read().decode("cp932")
        print(text)
        table = configparser.ConfigParser(interpolation=None, strict=False)
        table.read_string(text)
        top = (table.get("name", "0", fallback=""), table.getint("scoa", "0", fallback=0))
        if hits == 0 or top[1] <= 0:
            return f"no creature hit: the table's top row is {top}"
        if top[0] != "NoName":
            return f"the result is stored under {top[0]!r}, not under NoName"
        return None
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        log.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    lacking = missing_tools()
    if lacking:
        print("FAIL: the Wayland test needs " + ", ".join(lacking))
        return 1
    with tempfile.TemporaryDirectory() as work:
        error = play(sys.argv[1], work)
        if error:
            for name in ("servers.log", "game.log"):
                path = os.path.join(work, name)
                if os.path.exists(path):
                    print(f"--- {name}\n" + open(path, errors="replace").read()[-3000:])
            print("FAIL: " + error)
            return 1
    print("PASS: a game played by keys on Wayland, recorded under NoName")
    return 0


if __name__ == "__main__":
    sys.exit(main())
