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
import tempfile
import threading
import time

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
    """What the sound server and the recording need and this machine lacks, as package names."""
    missing = [f"{tool} (package {package})"
               for tool, package in (("pulseaudio", "pulseaudio"), ("parec", "pulseaudio-utils"),
                                     ("pactl", "pulseaudio-utils"))
               if not shutil.which(tool)]
    try:
        import numpy  # noqa: F401
    except ImportError:
        missing.append("the Python module numpy (package python3-numpy)")
    return missing


class SoundServer:
    """A PulseAudio server with a null sink, on a private socket; `env` reaches it."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="nupipokari-sound-")
        runtime = os.path.join(self.folder.name, "runtime")
        os.makedirs(os.path.join(runtime, "pulse"), mode=0o700)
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

    def __init__(self, server):
        import numpy
        self.numpy = numpy
        self.process = subprocess.Popen(
            ["parec", "--device=out.monitor", "--format=s16le", f"--rate={RATE}", "--channels=2",
             "--latency-msec=10", "--raw"],
            env=server.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.lock = threading.Lock()
        self.blocks = []
        self.frames = 0
        self.origin = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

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
                self.blocks.append(samples)
                self.frames += len(samples)
                start = arrived - self.frames / RATE
                self.origin = start if self.origin is None else min(self.origin, start)

    def samples(self):
        """Everything recorded so far, frames by 2 channels."""
        with self.lock:
            if len(self.blocks) > 1:
                self.blocks = [self.numpy.concatenate(self.blocks)]
            return self.blocks[0] if self.blocks else self.numpy.zeros((0, 2))

    def time_of(self, frame):
        with self.lock:
            return self.origin + frame / RATE

    def close(self):
        self.process.terminate()
        self.process.wait()
        self.reader.join(timeout=5)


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
