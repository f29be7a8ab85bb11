#!/usr/bin/python3
"""Plays one whole game on the game's window as a player would, with real X11 input.

    tests/player.py WINDOW NAME SCORE_FILE

WINDOW is the game's X11 window, on $DISPLAY. The player types NAME into the name box,
presses スタート, clicks every creature it sees on the screen until the game is over, and
then checks that SCORE_FILE holds NAME with a score above zero. It clicks and types
through xdotool and reads the screen through python3-xlib. The installed package is checked
with it (debian/tests/play, scripts/package-check.sh), so it needs nothing from a build.
"""

import configparser
import os
import subprocess
import sys
import time

from Xlib import X, display

CLIENT_HEIGHT = 391  # the client area's height, under the menu bar
CELL, PITCH, LEFT, TOP = 69, 72, 24, 40  # the board's cells in the client area
FRAME = 2  # a cell's frame, where the focused door shows its mark, around its picture


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def stamp(path):
    """What tells a file from the one a save puts in its place, or None where there is none."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_ino, status.st_mtime_ns


def main():
    window_id, name, score_file = int(sys.argv[1], 0), sys.argv[2], sys.argv[3]
    screen = display.Display()
    window = screen.create_resource_object("window", window_id)
    geometry = window.get_geometry()
    width, height = geometry.width, geometry.height
    top = height - CLIENT_HEIGHT

    def shot():
        # ZPixmap at depth 24: four bytes a pixel, rows without padding.
        return window.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data

    def cell_origin(k):
        return LEFT + PITCH * (k % 4), top + TOP + PITCH * (k // 4)

    def cell(pixels, k):
        """The picture a cell shows, without its frame."""
        x, y = cell_origin(k)
        x, y, side = x + FRAME, y + FRAME, CELL - 2 * FRAME
        return b"".join(pixels[4 * ((y + row) * width + x):4 * ((y + row) * width + x + side)]
                        for row in range(side))

    def click(x, y):
        run("xdotool", "mousemove", "--window", str(window_id), str(x), str(y), "click", "1")

    def windows():
        return run("xdotool", "search", "--onlyvisible", "--class", "nupipokari").split()

    click(80, top + 20)  # the name box
    run("xdotool", "key", "ctrl+a")
    run("xdotool", "type", name)
    doors = [cell(shot(), k) for k in range(16)]
    saved_before = stamp(score_file)
    click(80 + PITCH, top + 336 + 20)  # スタート
    started, creature, hits, over = time.time(), None, 0, False
    while not over and time.time() - started < 180:
        pixels = shot()
        for k in range(16):
            picture = cell(pixels, k)
            if picture == doors[k]:
                continue
            if creature is None:
                creature = picture  # the first picture other than a door is the creature
            if picture == creature:
                x, y = cell_origin(k)
                click(x + CELL // 2, y + CELL // 2)
                hits += 1
        # The result is saved at the game's end; a second window is a message box.
        over = stamp(score_file) != saved_before or len(windows()) > 1
        time.sleep(0.05)
    print(f"{hits} clicks on the creature in {time.time() - started:.0f} s")
    time.sleep(1)
    if len(windows()) > 1:
        print("a message box is showing")
    if hits == 0:
        sys.exit("never saw the creature")

    try:
        with open(score_file, "rb") as file:
            text = file.read().decode("cp932")
    except OSError as error:
        sys.exit(f"no score file: {error}")
    print(text)
    table = configparser.ConfigParser(interpolation=None, strict=False)
    table.read_string(text)
    rows = [(table.get("name", str(k), fallback=""), table.getint("scoa", str(k), fallback=0))
            for k in range(5)]
    if not any(row_name == name and score > 0 for row_name, score in rows):
        sys.exit(f"{name} with a score above zero is not in {score_file}: {rows}")
    print(f"{score_file} holds {name}")


if __name__ == "__main__":
    main()
