#!/usr/bin/python3
"""A player who only listens plays a whole 初級 game on the real program.

The game runs on an Xvfb, a D-Bus session and a PulseAudio server (a null sink) of the test's
own, with a screen reader's property set. The player never looks at the screen: it picks 初級
from the menu and presses スタート from the keyboard, then hears each appearance's cue in the
live recording, decodes its row and column and presses the key in that place of the board's
block (1234 / QWER / ASDF / ZXCV). It must save 25 creatures or more, so that the angry phase
comes, and hear the game's end; the score file must then hold its result.

    tst_byear.py GAME_EXECUTABLE

A tool that the test needs and cannot find fails it, and so does a sound server that cannot
start.
"""

import configparser
import os
import sys
import time
import unittest

import listening


class ByEarTest(unittest.TestCase):

    def test_a_whole_game_by_ear(self):
        recording = listening.Recording(os.environ)
        listening.set_screen_reader(True)
        game = listening.Game(sys.argv[1])
        try:
            self.play(recording, game)
        finally:
            recording.close()
            output = game.close()
            if output.strip():
                print("The game said:\n" + output, file=sys.stderr)

    def play(self, recording, game):
        decoder = listening.Decoder()
        decoder.position = len(recording.samples())
        game.start(1)
        heard = []
        saved = 0  # creatures saved, each by one hit or more
        deadline = time.monotonic() + 120
        while "end" not in heard and time.monotonic() < deadline:
            for cue in decoder.feed(recording.samples()):
                if cue.kind == "hit" and heard[-1] == "appear":
                    saved += 1
                heard.append(cue.kind)
                if cue.kind == "appear":
                    game.keys(listening.BOARD_KEYS[4 * cue.row + cue.column])
            time.sleep(0.005)
        saves, appearances, misses = heard.count("hit"), heard.count("appear"), heard.count("miss")
        print(f"heard {appearances} appearances, {saves} saves of {saved} creatures, {misses} "
              f"wrong doors, {heard.count('angry')} angry phase, {heard.count('end')} end")
        self.assertIn("end", heard, "the game's end was never heard")
        self.assertGreaterEqual(saves, 25, heard)
        self.assertIn("angry", heard, "the angry phase never came")
        self.assertEqual(appearances, 60, heard)

        # The result reaches the score file in the background.
        scores = game.score_file()
        end = time.monotonic() + 10
        while not os.path.exists(scores) and time.monotonic() < end:
            time.sleep(0.1)
        table = configparser.ConfigParser(interpolation=None, strict=False)
        with open(scores, "rb") as file:
            table.read_string(file.read().decode("cp932"))
        score = table.getint("scoa", "0")
        print(f"score {score}")
        # Ten points a save, one off for each creature left alone and each wrong door.
        self.assertEqual(score, 10 * saves - (appearances - saved) - misses)


if __name__ == "__main__":
    sys.exit(listening.main(__file__, __doc__))
