#!/usr/bin/python3
"""The game's sound cues, heard through a real sound server and held against the screen.

The real program runs on an Xvfb, a D-Bus session and a PulseAudio server (a null sink) of the
test's own. The test records the sink's monitor and decodes each cue's row and column from its
pitch and balance, while it watches the board on the screen; the cues must tell the door where
the creature really showed, while a screen reader runs, and nothing must sound while none does.

    tst_listen.py GAME_EXECUTABLE

A tool that the test needs and cannot find fails it, and so does a sound server that cannot
start.
"""

import os
import signal
import sys
import threading
import time
import unittest

import listening
from virtualscreen import wait_for

NO_SOUND = 1 / 32768  # the null sink's silence is exact; this is one step of 16 bits


class Board:
    """Watches the board on the screen from a thread of its own: when a creature showed, and
    in which place (row and column).

    A cell shows the creature when it looks like neither its door nor what it looked like the
    moment before, and the creature is the one picture seen in more than one place: a door
    that only changed its look (the focus mark on it) stays in its place."""

    def __init__(self, window):
        from Xlib import X, display
        from player import CELL, CLIENT_HEIGHT, FRAME, LEFT, PITCH, TOP
        self.screen = display.Display()
        self.window = self.screen.create_resource_object("window", window)
        geometry = self.window.get_geometry()
        top = geometry.height - CLIENT_HEIGHT + TOP
        side = CELL - 2 * FRAME
        self.cells = [(LEFT + PITCH * (k % 4) + FRAME, top + PITCH * (k // 4) + FRAME, side)
                      for k in range(16)]
        self.zpixmap = X.ZPixmap
        self.doors = self.pictures()
        self.changes = []  # (time, place, picture) whenever a cell came to show something new
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def pictures(self):
        return [self.window.get_image(x, y, side, side, self.zpixmap, 0xFFFFFFFF).data
                for x, y, side in self.cells]

    def watch(self):
        from Xlib.error import XError
        shown = list(self.doors)
        while self.running:
            before = time.monotonic()
            try:
                pictures = self.pictures()
            except XError:
                return  # the window has gone
            for place, picture in enumerate(pictures):
                if picture != shown[place] and picture != self.doors[place]:
                    with self.lock:
                        self.changes.append((before, place, hash(picture)))
            shown = pictures
            time.sleep(0.005)

    def appearances(self):
        """(time, row, column) for each time the creature came to a place."""
        with self.lock:
            changes = list(self.changes)
        places = {}
        for _, place, picture in changes:
            places.setdefault(picture, set()).add(place)
        creature = next((picture for picture, seen in places.items() if len(seen) > 1), None)
        return [(when, place // 4, place % 4) for when, place, picture in changes
                if picture == creature]

    def shown_at(self, moment):
        """The place the creature last showed in, as the screen stood at moment."""
        before = [(row, column) for when, row, column in self.appearances() if when <= moment]
        return before[-1] if before else None

    def count_between(self, start, end):
        return sum(1 for when, _, _ in self.appearances() if start <= when < end)

    def close(self):
        self.running = False
        self.thread.join(timeout=5)


class ListeningTest(unittest.TestCase):
    """One game program for all the tests, which run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        cls.recording = listening.Recording(os.environ)
        cls.game = listening.Game(sys.argv[1])
        cls.board = Board(cls.game.window)

    @classmethod
    def tearDownClass(cls):
        cls.board.close()
        cls.recording.close()
        output = cls.game.close()
        if output.strip():
            print("The game said:\n" + output, file=sys.stderr)

    def wait_for_appearances(self, count, seconds):
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            if self.board.count_between(start, time.monotonic()) >= count:
                return start
            time.sleep(0.05)
        self.fail(f"the board showed fewer than {count} creatures in {seconds} s")

    def sound_between(self, start, end):
        time.sleep(max(0.0, end + 0.3 - time.monotonic()))  # till the recording holds the end
        samples = self.recording.samples()
        first = max(0, int((start - self.recording.time_of(0)) * listening.RATE))
        last = int((end - self.recording.time_of(0)) * listening.RATE)
        self.assertGreater(len(samples), last, "the recording stopped")
        return abs(samples[first:last]).max(initial=0)

    def canberra_mapped(self):
        return any(name.startswith("libcanberra.so") for name in self.game.sound_libraries())

    def assert_no_sound_library(self, when):
        mapped = self.game.sound_libraries()
        self.assertFalse(mapped, f"sound libraries mapped {when}: {mapped}")
        self.assertNotIn("sound cues", self.game.threads(), f"the cues' thread ran {when}")

    def test_1_silent_without_a_screen_reader(self):
        # No accessibility bus runs yet, so no screen reader either.
        self.game.start(1)
        start = self.wait_for_appearances(4, 10)
        self.assertLess(self.sound_between(start - 1, time.monotonic()), NO_SOUND,
                        "the game sounded while no screen reader ran")
        self.assert_no_sound_library("with no accessibility bus")
        # Then the bus comes, with no screen reader on it; the game asks it as it comes.
        listening.start_accessibility_bus()
        time.sleep(0.3)
        start = self.wait_for_appearances(3, 10)
        self.assertLess(self.sound_between(start - 1, time.monotonic()), NO_SOUND,
                        "the game sounded on an accessibility bus with no screen reader")
        self.assert_no_sound_library("on an accessibility bus with no screen reader")

    def test_2_each_appearance_tells_its_door(self):
        self.game.choose_level(3)  # no game runs
        listening.set_screen_reader(True)
        # The game hears of it through the session bus, and loads what plays the cues.
        mapped = wait_for(self.canberra_mapped, 1)
        self.assertTrue(mapped, "libcanberra not mapped 1 s after a screen reader started: "
                        f"{self.game.sound_libraries()}")
        start = time.monotonic()
        self.game.start(3)  # 31 ticks of 800 ms
        frame = int((start - self.recording.time_of(0)) * listening.RATE)
        deadline = start + 40
        while time.monotonic() < deadline:
            cues = listening.decode(self.recording.samples()[frame:])
            if any(cue.kind == "end" for cue in cues):
                break
            time.sleep(0.5)
        time.sleep(1)
        cues = listening.decode(self.recording.samples()[frame:])
        kinds = [cue.kind for cue in cues]
        # Thirty appearances, the last tick's creature only the end: it cannot be hit.
        self.assertEqual(kinds, ["appear"] * 30 + ["end"], cues)
        for cue in cues[:-1]:
            moment = self.recording.time_of(frame + cue.frame)
            shown = self.board.shown_at(moment + 0.3)
            self.assertEqual((cue.row, cue.column), shown,
                             f"{cue} at {moment - start:.2f} s told another door than the screen")
        # The end cue comes in the tick after the last appearance, with the creature that
        # cannot be hit.
        period = (cues[-1].frame - cues[-2].frame) / listening.RATE
        self.assertAlmostEqual(period, 0.8, delta=0.15, msg="the end cue came apart from the end")

    def test_3_silent_again_once_the_screen_reader_stops(self):
        self.game.choose_level(1)
        listening.set_screen_reader(False)
        # Let go within a second: the cues' thread, and the sound server's connection with the
        # thread of its main loop.
        released = wait_for(lambda: not {"sound cues", "threaded-ml"} & set(self.game.threads()), 1)
        self.assertTrue(released, "the cues held on once the screen reader stopped: threads "
                        f"{self.game.threads()}")
        self.game.start(1)
        start = self.wait_for_appearances(3, 10)
        self.assertLess(self.sound_between(start, time.monotonic()), NO_SOUND,
                        "the game went on sounding once the screen reader stopped")

    def test_4_a_stalled_sound_server_holds_up_nothing_and_plays_nothing_late(self):
        server = int(os.environ[listening.SERVER_PID])
        self.game.choose_level(3)
        stopped = time.monotonic()
        os.kill(server, signal.SIGSTOP)
        try:
            listening.set_screen_reader(True)
            time.sleep(0.3)
            self.game.start(3)
            # 800 ms apart: a window that waits for the server shows none after the first. How
            # late a tick may come is the beat benchmark's figure, not this test's.
            self.wait_for_appearances(6, 12)
            # The game stopped, the server goes on: of the cues that waited for it, only the one
            # it held as it stopped may sound; the others would tell doors long left.
            self.game.choose_level(3)
            time.sleep(1)  # till the game has stopped: no tick comes as the server goes on
            os.kill(server, signal.SIGCONT)
            time.sleep(2)
            frame = int((stopped - self.recording.time_of(0)) * listening.RATE)
            late = listening.decode(self.recording.samples()[frame:])
            self.assertLessEqual(len(late), 1, f"cues played late: {late}")
            # Stalled again, quit from the menu (終了): the window closes at once, the cues'
            # thread left behind.
            os.kill(server, signal.SIGSTOP)
            self.game.start(3)
            self.wait_for_appearances(2, 5)
            self.game.keys("F10", *["Down"] * 4, "Return")
            self.assertEqual(self.game.process.wait(timeout=5), 0)
        finally:
            os.kill(server, signal.SIGCONT)


if __name__ == "__main__":
    sys.exit(listening.main(__file__, __doc__))
