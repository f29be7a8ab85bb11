#!/usr/bin/python3
"""The game as a screen reader meets it.

The real program runs on an Xvfb of the test's own, inside a D-Bus session of its own whose
accessibility bus at-spi2-core starts; the test reads the window's accessibility tree over
AT-SPI, as screen readers do, and plays a whole game through AT-SPI's actions alone.

    tst_atspi.py GAME_EXECUTABLE

A tool that the test needs and cannot find fails it.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
INSIDE = "NUPIPOKARI_ATSPI_SESSION"

# The table the game starts with, as the score file holds it (code page 932).
SEEDED = "[scoa]\r\n0=135\r\n1=90\r\n[name]\r\n0=はなこ\r\n1=たろう\r\n"
PLAYER = "エーティー"


def missing_tools():
    missing = [tool + " (package " + package + ")"
               for tool, package in (("Xvfb", "xvfb"), ("dbus-run-session", "dbus-daemon"),
                                     ("xdotool", "xdotool"))
               if not shutil.which(tool)]
    if not os.access(LAUNCHER, os.X_OK):
        missing.append(LAUNCHER + " (package at-spi2-core)")
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        missing.append("the Python module pyatspi (package python3-pyatspi)")
    return missing


def start_xvfb():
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
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as ready:
            started = ready.readline().strip() == str(number)
        if started:
            return xvfb, f":{number}"
        xvfb.kill()
        xvfb.wait()
    return None, None


def outside(game):
    """Starts the screen and the session, and runs the tests inside them."""
    missing = missing_tools()
    if missing:
        print("FAIL: the accessibility test needs " + ", ".join(missing))
        return 1
    xvfb, display = start_xvfb()
    if not xvfb:
        print("FAIL: Xvfb could not be started")
        return 1
    env = dict(os.environ, DISPLAY=display, **{INSIDE: "1"})
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("AT_SPI_BUS_ADDRESS", None)
    try:
        # The session bus starts the accessibility bus (at-spi-bus-launcher) when first asked,
        # and ends with the session.
        return subprocess.run(["dbus-run-session", "--", sys.executable, __file__, game],
                              env=env, stdin=subprocess.DEVNULL, timeout=240).returncode
    finally:
        xvfb.terminate()
        xvfb.wait()


def wait_for(condition, seconds, pause=0.02):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(pause)
    return condition()


class ScreenReaderTest(unittest.TestCase):
    """One game program for all the tests, which run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        import pyatspi
        cls.pyatspi = pyatspi
        cls.folder = tempfile.TemporaryDirectory()
        # A copy of the game, so that its score file is the seeded one beside it.
        cls.game = shutil.copy(sys.argv[1], os.path.join(cls.folder.name, "nupipokari"))
        with open(os.path.join(cls.folder.name, "scoa.ini"), "wb") as scores:
            scores.write(SEEDED.encode("cp932"))
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        cls.log = open(os.path.join(cls.folder.name, "game.log"), "w+")
        cls.process = subprocess.Popen([cls.game], env=env, stdin=subprocess.DEVNULL,
                                       stdout=cls.log, stderr=subprocess.STDOUT)
        cls.frame = wait_for(cls.find_frame, 20, pause=0.2)
        if not cls.frame:
            cls.tearDownClass()
            raise AssertionError("the game's window did not reach the accessibility bus")
        cls.client = next(child for child in cls.frame
                          if child.getRole() == pyatspi.ROLE_FILLER)

    @classmethod
    def tearDownClass(cls):
        if cls.process.poll() is None:
            cls.process.kill()
            cls.process.wait()
        cls.log.seek(0)
        output = cls.log.read()
        if output.strip():
            print("The game said:\n" + output, file=sys.stderr)
        cls.log.close()
        cls.folder.cleanup()

    @classmethod
    def find_frame(cls):
        for app in cls.pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "nupipokari":
                for window in app:
                    if window.getRole() == cls.pyatspi.ROLE_FRAME:
                        return window
        return None

    def child(self, name):
        found = [child for child in self.client if child.name == name]
        self.assertEqual(len(found), 1, name)
        return found[0]

    def doors(self):
        return [child for child in self.client if child.name.startswith("扉")]

    def press(self, accessible):
        action = accessible.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        self.assertIn("Press", names, accessible.name)
        self.assertTrue(action.doAction(names.index("Press")), accessible.name)

    def text_of(self, accessible):
        text = accessible.queryText()
        return text.getText(0, text.characterCount)

    def rows(self):
        return [child.name for child in self.client
                if re.match("^[１-５]位", child.name)]

    def enabled(self, accessible):
        return accessible.getState().contains(self.pyatspi.STATE_ENABLED)

    def menu_item(self, name):
        return self.pyatspi.findDescendant(
            self.frame, lambda a: a.getRole() == self.pyatspi.ROLE_MENU_ITEM and a.name == name)

    def checked_levels(self):
        return [name for name in ("初級", "中級", "上級", "終了")
                if self.menu_item(name).getState().contains(self.pyatspi.STATE_CHECKED)]

    def test_1_tree_names_every_control_and_leaves_out_the_hidden_holders(self):
        pyatspi = self.pyatspi
        self.assertEqual(self.frame.name, "ぬぴぽかり！")
        # The banner is left out while it says nothing.
        expected = [(pyatspi.ROLE_TEXT, "名前"), (pyatspi.ROLE_TEXT, "メッセージ"),
                    (pyatspi.ROLE_PUSH_BUTTON, "スタート"), (pyatspi.ROLE_PUSH_BUTTON, "終わる？")]
        top_row = [1, 3, 4, 2]  # columns of cells 0 to 3
        for cell in range(16):
            column = top_row[cell] if cell < 4 else cell % 4 + 1
            expected.append((pyatspi.ROLE_PUSH_BUTTON, f"扉 {cell // 4 + 1}行{column}列"))
        expected += [(pyatspi.ROLE_LABEL, row) for row in
                     ("１位 はなこ 135点", "２位 たろう 90点", "３位 0点", "４位 0点", "５位 0点")]
        self.assertEqual([(child.getRole(), child.name) for child in self.client], expected)
        # Nothing in the client area is nameless or of no size: the text boxes hold their text
        # and no viewport or hidden scroll bars.
        for child in pyatspi.findAllDescendants(self.client, lambda a: True):
            extents = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            self.assertTrue(child.name and extents.width > 0 and extents.height > 0,
                            f"{child.getRoleName()} '{child.name}' of "
                            f"{extents.width} x {extents.height}")
        self.assertEqual(self.text_of(self.child("名前")), "名前を入力してね♪")
        # Every door tells what it shows and its key; nothing in the window is an image.
        descriptions = [door.description for door in self.doors()]
        self.assertEqual(descriptions[:4], ["閉じた扉（1キー）", "閉じた扉（3キー）",
                                            "閉じた扉（4キー）", "閉じた扉（2キー）"])
        self.assertTrue(all(d.startswith("閉じた扉（") for d in descriptions), descriptions)
        images = pyatspi.findAllDescendants(
            self.frame, lambda a: a.getRole() == pyatspi.ROLE_IMAGE)
        self.assertEqual(images, [])

    def test_2_no_level_is_checked_at_start_up(self):
        # The periods at start-up are no level's.
        self.assertEqual(self.checked_levels(), [])

    def test_3_tab_into_the_name_box_tells_it_once(self):
        """One focus event, and none for the selection the box makes as the focus comes."""
        pyatspi = self.pyatspi
        from gi.repository import GLib
        events = []

        def listen(event):
            if event.source.name == "名前":
                events.append(event.type + (f" {event.detail1}" if ":focused" in event.type
                                            else ""))

        types = ["object:state-changed:focused", "object:text-selection-changed"]
        for event_type in types:
            pyatspi.Registry.registerEventListener(listen, event_type)

        def take(seconds):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                GLib.MainContext.default().iteration(False)
                time.sleep(0.01)
            taken = list(events)
            events.clear()
            return taken

        def tab():
            subprocess.run(["xdotool", "key", "Tab"], check=True, timeout=10)

        try:
            # The window takes the keys, as a player's does.
            subprocess.run(["xdotool", "search", "--sync", "--pid", str(self.process.pid),
                            "--class", "nupipokari", "windowfocus", "--sync"],
                           check=True, timeout=10, capture_output=True)
            message = self.child("メッセージ")
            action = message.queryAction()
            names = [action.getName(i).lower() for i in range(action.nActions)]
            self.assertIn("setfocus", names)
            self.assertTrue(action.doAction(names.index("setfocus")))
            self.assertTrue(wait_for(lambda: message.getState().contains(
                pyatspi.STATE_FOCUSED), 5), "the message box took no focus")
            take(0.5)
            tab()
            self.assertEqual(take(1.5), ["object:state-changed:focused 1"])
            name_box = self.child("名前")
            text = name_box.queryText()
            self.assertEqual(text.getSelection(0), (0, text.characterCount))
            tab()
            self.assertEqual(take(1.5), ["object:state-changed:focused 0"])
        finally:
            for event_type in types:
                pyatspi.Registry.deregisterEventListener(listen, event_type)

    def test_4_a_whole_game_through_actions_alone(self):
        name_box = self.child("名前")
        self.assertTrue(name_box.queryEditableText().setTextContents(PLAYER))
        self.assertEqual(self.text_of(name_box), PLAYER)
        self.press(self.menu_item("上級"))
        # The chosen level, read as checked; the others not.
        self.assertTrue(wait_for(lambda: self.checked_levels() == ["上級"], 2),
                        self.checked_levels())

        start = self.child("スタート")
        self.assertTrue(self.enabled(start))
        self.press(start)
        self.assertTrue(wait_for(lambda: not self.enabled(start), 2), "Start started no game")

        angry_seen = False
        hits = 0
        deadline = time.monotonic() + 90
        while not self.enabled(start) and time.monotonic() < deadline:
            for door in self.doors():
                # The game's last tick shows one more creature, to be left alone.
                if door.description.startswith("ヌピ（") and not self.enabled(start):
                    self.press(door)
                    hits += 1
            angry_seen = angry_seen or any(child.name == "もう怒ったぞ！！" for child in self.client)
            time.sleep(0.02)
        self.assertTrue(self.enabled(start), "the game did not end")
        self.assertGreaterEqual(hits, 25)
        self.assertTrue(angry_seen, "the angry phase's banner never reached the tree")

        # The result entered the table at the top: the row tells it whole, and the rows below
        # moved down.
        rows = self.rows()
        top = re.fullmatch(f"１位 {PLAYER} (\\d+)点", rows[0])
        self.assertTrue(top, rows)
        self.assertGreater(int(top.group(1)), 135)
        self.assertEqual(rows[1:], ["２位 はなこ 135点", "３位 たろう 90点", "４位 0点", "５位 0点"])

    def test_9_quit_by_its_action(self):
        self.press(self.child("終わる？"))
        self.assertEqual(self.process.wait(timeout=10), 0)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not os.environ.get(INSIDE):
        return outside(sys.argv[1])
    # pyatspi's own deprecation warnings are no concern of this test.
    program = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2, warnings="ignore")
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
