#!/usr/bin/python3
"""Plays two games by keys on the game's window, as a player with a screen reader does.

    scripts/orca-player.py NAME SCORE_FILE

The first game: 初級 from the menu (F10, Down, Return), NAME typed into the name box, スタート,
and every creature hit by its key, Space where it shows on the focused door, until the angry
phase has come and gone and the game is over. The second: SCORE_FILE made a folder, so that the
save fails, スタート, no hit, and the failure box closed with Return. Keys go through xdotool;
where the creature is comes from the doors' descriptions over AT-SPI, as a screen reader reads
them, in the language that LANG gives the game (Japanese or English). scripts/orca-check.sh runs
it under Orca.
"""

import os
import re
import shutil
import subprocess
import sys
import time

import pyatspi

# What the window calls a door, the start button and a door the creature looks out of, with the
# key that hits it.
TEXTS = {
    "ja": ("扉", "スタート", "ヌピ（(.)キー）"),
    "en": ("Door", "Start", r"Nupi \(key (.)\)"),
}


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "100", *keys], check=True)


def find(root, role, name=None):
    return pyatspi.findDescendant(
        root, lambda a: a.getRole() == role and (name is None or a.name == name))


def main():
    name, score_file = sys.argv[1], sys.argv[2]
    frame = None
    for _ in range(100):
        frame = next((window for app in pyatspi.Registry.getDesktop(0)
                      if app is not None and app.name == "nupipokari"
                      for window in app if window.getRole() == pyatspi.ROLE_FRAME), None)
        if frame:
            break
        time.sleep(0.2)
    if not frame:
        sys.exit("the game's window is not on the accessibility bus")
    door_name, start_name, creature = TEXTS[os.environ.get("LANG", "ja")[:2]]
    client = find(frame, pyatspi.ROLE_FILLER)
    doors = [child for child in client if child.name.startswith(door_name)]
    start = find(client, pyatspi.ROLE_PUSH_BUTTON, start_name)
    if len(doors) != 16 or not start:
        sys.exit(f"found {len(doors)} doors and {'a' if start else 'no'} start button")

    def playing():
        return not start.getState().contains(pyatspi.STATE_ENABLED)

    def pause():
        time.sleep(1.5)  # time to speak

    # The focus starts on the top left door; the name box comes before it, スタート four
    # places before.
    key("F10"), pause(), key("Down"), pause(), key("Return"), pause()
    key("shift+Tab"), pause()
    subprocess.run(["xdotool", "type", "--delay", "150", name], check=True)
    pause()
    key("shift+Tab", "shift+Tab", "shift+Tab"), pause()
    key("space")
    hits = 0
    deadline = time.monotonic() + 120
    while not playing() and time.monotonic() < deadline:
        time.sleep(0.05)
    while playing() and time.monotonic() < deadline:
        for k, door in enumerate(doors):
            shows = re.fullmatch(creature, door.description)
            if shows and playing():
                key("space" if k == 0 else shows.group(1).lower())
                hits += 1
                time.sleep(0.3)  # a player's pace: once for each creature
                break
        time.sleep(0.05)
    print(f"first game: {hits} hits")
    if playing():
        sys.exit("the first game did not end")
    time.sleep(15)  # the result and the table

    if os.path.isdir(score_file):
        shutil.rmtree(score_file)
    else:
        os.remove(score_file)
    os.mkdir(score_file)
    key("shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab"), pause()
    key("space")
    deadline = time.monotonic() + 60
    while not find(frame.parent, pyatspi.ROLE_ALERT) and not find(frame.parent,
                                                                   pyatspi.ROLE_DIALOG):
        if time.monotonic() > deadline:
            sys.exit("no failure box after the second game")
        time.sleep(0.2)
    time.sleep(5)
    key("Return")
    pause()
    print("second game: the failure box came and went")


if __name__ == "__main__":
    main()
