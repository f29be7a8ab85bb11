"""Listening to the game: a sound server of the test's own and a decoder of the game's cues.

A PulseAudio server with no device but a null sink runs in a private folder; what the game plays
to it is recorded from the sink's monitor, timed on this process's monotonic clock, and decoded
as a player hears it: a plain tone's pitch tells the row (the highest for the top row), its
balance the column (hard left to hard right); the hit, the wrong door, the angry phase and the
game's end are told by their own notes.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from prerequisites import missing
from virtualscreen import start_xvfb, wait_for

RATE = 48000

# What the player is told: the rows' pitches from the top (Hz), and the share of the right
# channel for each column from the left.
ROW_PITCHES = (1568.0, 1046.5, 784.0, 523.25)
COLUMN_BALANCE = (0.0, 0.25, 0.75, 1.0)
# The notes that tell the other cues apart: the hit's first note, the wrong door's start, the
# angry growl's root and the end's first note.
OTHER_PITCHES = {"hit": 659.25, "miss": 245.0, "angry": 80.0, "end": 1318.5}

HOP = 240  # 5 ms
WINDOW = 1920  # 40 ms: 25 Hz between bins, so that neighbouring notes stay apart
LOUD = 0.04  # a note's amplitude (full scale 1) from which it counts as sounding


def missing_tools():
    """What the sound server and the recording need and this machine lacks."""
    return missing(programs=(("pulseaudio", "pulseaudio"), ("parec", "pulseaudio-utils"),
                             ("pactl", "pulseaudio-utils")),
                   modules=(("numpy", "python3-numpy"),))


class SoundServer:
    """A PulseAudio server with a null sink, on a private socket; `env` reaches it."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="nupipokari-sound-")
        runtime = os.path.join(self.folder.name, "runtime")
        os.makedirs(os.path.join(runtime, "pulse"))
        os.chmod(runtime, 0o700)
        home = os.path.join(self.folder.name, "home")
        os.makedirs(home)
        socket = os.path.join(runtime, "pulse", "native")
        script = os.path.join(self.folder.name, "server.pa")
        with open(script, "w") as file:
            file.write("load-module module-null-sink sink_name=out rate=48000 channels=2\n"
                       "set-default-sink out\n"
                       f"load-module module-native-protocol-unix auth-anonymous=1 socket={socket}\n")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=home,
                        PULSE_SERVER=f"unix:{socket}")
        self.log = open(os.path.join(self.folder.name, "server.log"), "w+")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--log-target=stderr"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        end = time.monotonic() + 15
        while time.monotonic() < end and self.process.poll() is None:
            if subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        self.log.seek(0)
        reason = self.log.read()[-2000:]
        self.close()
        raise RuntimeError("the sound server (package pulseaudio) could not start:\n" + reason)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        self.folder.cleanup()


class Recording:
    """Records the null sink's monitor from now on, as stereo floats on a timeline.

    Sample n sounded at `origin + n / RATE` on time.monotonic()'s clock. Each block is stamped
    as it arrives; the origin is the earliest that any block allows, the one least held up on
    its way.
    """

    def __init__(self, env):
        import numpy
        self.numpy = numpy
        self.process = subprocess.Popen(
            ["parec", "--device=out.monitor", "--format=s16le", f"--rate={RATE}", "--channels=2",
             "--latency-msec=10", "--raw"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.lock = threading.Lock()
        self.buffer = numpy.zeros((RATE * 60, 2))
        self.frames = 0
        self.origin = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        end = time.monotonic() + 10
        while self.origin is None:
            if time.monotonic() > end or self.process.poll() is not None:
                raise RuntimeError("the sound server's monitor gave nothing to record")
            time.sleep(0.01)

    def _read(self):
        pending = b""
        while True:
            data = os.read(self.process.stdout.fileno(), 4 * 480)
            arrived = time.monotonic()
            if not data:
                return
            pending += data
            whole = len(pending) - len(pending) % 4
            block, pending = pending[:whole], pending[whole:]
            samples = self.numpy.frombuffer(block, dtype="<i2").reshape(-1, 2) / 32768.0
            with self.lock:
                if self.frames + len(samples) > len(self.buffer):
                    grown = self.numpy.zeros((2 * len(self.buffer), 2))
                    grown[:self.frames] = self.buffer[:self.frames]
                    self.buffer = grown
                self.buffer[self.frames:self.frames + len(samples)] = samples
                self.frames += len(samples)
                start = arrived - self.frames / RATE
                self.origin = start if self.origin is None else min(self.origin, start)

    def samples(self):
        """Everything recorded so far, frames by 2 channels (a view: it does not grow)."""
        with self.lock:
            return self.buffer[:self.frames]

    def time_of(self, frame):
        with self.lock:
            return self.origin + frame / RATE

    def close(self):
        self.process.terminate()
        self.process.wait()
        self.reader.join(timeout=5)
        self.process.stdout.close()


class Cue:
    """One cue heard: its kind ("appear", "hit", "miss", "angry" or "end"), the frame where it
    began, and for an appearance the row and column it tells."""

    def __init__(self, kind, frame, row=None, column=None, pitch=None, balance=None):
        self.kind, self.frame = kind, frame
        self.row, self.column, self.pitch, self.balance = row, column, pitch, balance

    def __repr__(self):
        if self.kind == "appear":
            return (f"appear(row {self.row}, column {self.column}, {self.pitch:.0f} Hz, "
                    f"balance {self.balance:.2f})")
        return self.kind


class Decoder:
    """Finds the cues in a recording, as it grows.

    Every 5 ms it measures the amplitude of each cue's note in both channels, over 40 ms. A cue
    begins where its note rises past LOUD; an appearance is told by the loudest of the four
    row notes and by that note's balance between the channels, 30 ms into it, when the
    window holds nothing but the tone.
    """

    def __init__(self):
        import numpy
        self.numpy = numpy
        self.names = [f"row {row}" for row in range(4)] + list(OTHER_PITCHES)
        pitches = list(ROW_PITCHES) + list(OTHER_PITCHES.values())
        t = numpy.arange(WINDOW) / RATE
        window = numpy.hanning(WINDOW)
        # One complex probe per note, scaled so that a full-scale sine reads 1.
        self.probes = numpy.array([window * numpy.exp(-2j * numpy.pi * f * t) for f in pitches])
        self.probes *= 2 / window.sum()
        self.position = 0  # the next window's first frame
        self.sounding = [False] * len(pitches)
        self.cues = []
        self.waiting = []  # appearances found, to be read once their tone fills the window

    def levels(self, samples, start):
        """Each note's amplitude in the left and right channels over the window at start."""
        block = samples[start:start + WINDOW]
        return self.numpy.abs(self.probes @ block)  # notes by channels

    def feed(self, samples):
        """Decodes whatever the recording holds past what was decoded; returns the new cues."""
        found = []
        while self.position + WINDOW <= len(samples):
            levels = self.levels(samples, self.position)
            loudness = levels.max(axis=1)
            for note, level in enumerate(loudness):
                if level > LOUD and not self.sounding[note]:
                    self.sounding[note] = True
                    # The tone's start lies within the window that first hears it.
                    onset = self.position + WINDOW // 2
                    if note < 4:
                        self.waiting.append(onset)
                    else:
                        found.append(Cue(self.names[note], onset))
                elif level < LOUD / 2:
                    self.sounding[note] = False
            self.position += HOP
        for onset in list(self.waiting):
            settled = onset - WINDOW // 2 + WINDOW // 4 + RATE * 30 // 1000
            if settled + WINDOW > len(samples):
                continue
            self.waiting.remove(onset)
            rows = self.levels(samples, settled)[:4]
            row = int(rows.max(axis=1).argmax())
            left, right = rows[row]
            balance = right / (left + right)
            column = int(self.numpy.abs(self.numpy.array(COLUMN_BALANCE) - balance).argmin())
            found.append(Cue("appear", onset, row, column, ROW_PITCHES[row], balance))
        found.sort(key=lambda cue: cue.frame)
        self.cues += found
        return found


def decode(samples):
    """Every cue in a finished recording."""
    decoder = Decoder()
    decoder.feed(samples)
    return decoder.cues


# The game on a screen and a session bus of the test's own, with the sound server above.

INSIDE = "NUPIPOKARI_LISTENING_SESSION"
SERVER_PID = "NUPIPOKARI_SOUND_SERVER_PID"  # inside, the sound server's process
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# The libraries that play sounds, and the sound servers' client libraries under them.
SOUND_LIBRARIES = ("libcanberra", "libpulse", "libasound")
# The board's keys by position, as xdotool names them on the US layout Xvfb starts with.
BOARD_KEYS = "1234qwerasdfzxcv"


def run_in_session(script, game):
    """Starts an Xvfb, the sound server and a D-Bus session of their own, and runs the script
    inside them with the game's path; returns its exit status. A missing tool fails it."""
    lacking = missing_tools() + missing(
        programs=(("Xvfb", "xvfb"), ("dbus-run-session", "dbus-daemon"), ("dbus-send", "dbus-bin"),
                  ("xdotool", "xdotool")),
        executables=((LAUNCHER, "at-spi2-core"),))
    if lacking:
        print("FAIL: listening to the game needs " + ", ".join(lacking))
        return 1
    try:
        server = SoundServer()
    except RuntimeError as error:
        print(f"FAIL: {error}")
        return 1
    xvfb, display = start_xvfb()
    try:
        if not xvfb:
            print("FAIL: Xvfb could not be started")
            return 1
        env = dict(server.env, DISPLAY=display, **{INSIDE: "1", SERVER_PID: str(server.process.pid)})
        for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        # The session bus starts the accessibility bus when the test first sets its property.
        return subprocess.run(["dbus-run-session", "--", sys.executable, script, game], env=env,
                              stdin=subprocess.DEVNULL, timeout=400).returncode
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        server.close()


def inside_session():
    return bool(os.environ.get(INSIDE))


def main(script, usage):
    """A listening test's command line: the game's path, one argument. Runs the script's
    tests inside a session of their own; returns the exit status."""
    if len(sys.argv) != 2:
        print(usage)
        return 2
    if not inside_session():
        return run_in_session(script, sys.argv[1])
    program = unittest.main(module="__main__", argv=sys.argv[:1], exit=False, verbosity=2)
    # A run that found no test to run proved nothing.
    return 0 if program.result.wasSuccessful() and program.result.testsRun else 1


def start_accessibility_bus():
    """Starts the accessibility bus as a desktop does for everyone, with no screen reader on it:
    its ScreenReaderEnabled is false from the start, never set."""
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                    "/org/a11y/bus", "org.a11y.Bus.GetAddress"], check=True,
                   stdout=subprocess.DEVNULL)


def set_screen_reader(running):
    """Sets the property that a screen reader sets on the accessibility bus."""
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                    "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                    "string:org.a11y.Status", "string:ScreenReaderEnabled",
                    f"variant:boolean:{'true' if running else 'false'}"],
                   check=True, stdout=subprocess.DEVNULL)


class Game:
    """The real game program, a copy in a folder of its own (its score file beside it)."""

    def __init__(self, executable):
        self.folder = tempfile.TemporaryDirectory(prefix="nupipokari-game-")
        self.path = shutil.copy(executable, os.path.join(self.folder.name, "nupipokari"))
        self.log = open(os.path.join(self.folder.name, "game.log"), "w+")
        self.process = subprocess.Popen([self.path], env=dict(os.environ, QT_QPA_PLATFORM="xcb"),
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--class",
                                "^nupipokari$"], capture_output=True, text=True, timeout=30)
        self.window = int(found.stdout.split()[0])
        # The window opens with the focus on the board's first door.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.window)],
                       capture_output=True)

    def keys(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "30", *keys], check=True)

    def choose_level(self, level):
        """Chooses 初級 (1), 中級 (2) or 上級 (3) from the game menu through F10; a game that
        runs stops."""
        self.keys("F10", *["Down"] * level, "Return")

    def start(self, level):
        """Starts a game at a level: chooses it, then presses スタート from the keyboard, as a
        blind player does: Tab past the sixteen doors, then Space. The focus goes back to the
        board."""
        self.choose_level(level)
        self.keys(*["Tab"] * 16, "space")

    def sound_libraries(self):
        """The sound libraries that the game's process has mapped, by file name."""
        with open(f"/proc/{self.process.pid}/maps") as maps:
            paths = {line.split()[-1] for line in maps if "/" in line}
        return sorted({os.path.basename(path) for path in paths
                       if os.path.basename(path).startswith(SOUND_LIBRARIES)})

    def threads(self):
        """The names of the game's threads."""
        names = []
        for task in os.listdir(f"/proc/{self.process.pid}/task"):
            try:
                with open(f"/proc/{self.process.pid}/task/{task}/comm") as comm:
                    names.append(comm.read().strip())
            except FileNotFoundError:
                pass  # ended meanwhile
        return names

    def score_file(self):
        return os.path.join(self.folder.name, "scoa.ini")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.seek(0)
        output = self.log.read()
        self.log.close()
        self.folder.cleanup()
        return output
