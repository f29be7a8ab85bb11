#!/usr/bin/python3
"""The game as a screen reader meets it.

The real program runs on an Xvfb of the test's own, inside a D-Bus session of its own whose
accessibility bus at-spi2-core starts; the test reads the window's accessibility tree over
AT-SPI, as screen readers do, and plays a whole game through AT-SPI's actions alone. A
listener in a process of its own hears the game's events as Orca does, and says what it heard.

    tst_atspi.py GAME_EXECUTABLE

A tool that the test needs and cannot find fails it.
"""

import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from prerequisites import missing
from virtualscreen import start_xvfb, wait_for

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
INSIDE = "NUPIPOKARI_ATSPI_SESSION"

# The table the game starts with, as the score file holds it (code page 932).
SEEDED = "[scoa]\r\n0=135\r\n1=90\r\n[name]\r\n0=はなこ\r\n1=たろう\r\n"
PLAYER = "エーティー"


def missing_tools():
    return missing(programs=(("Xvfb", "xvfb"), ("dbus-run-session", "dbus-daemon"),
                             ("xdotool", "xdotool")),
                   modules=(("pyatspi", "python3-pyatspi"),),
                   executables=((LAUNCHER, "at-spi2-core"),))



def outside(game):
    """Starts the screen and the session, and runs the tests inside them."""
    lacking = missing_tools()
    if lacking:
        print("FAIL: the accessibility test needs " + ", ".join(lacking))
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



def listen():
    """Hears the events that Orca acts on, as Orca does, and prints what it heard, a JSON object
    a line.

    Like Orca it keeps what it read (libatspi caches names and descriptions while its main loop
    runs, until an event says they changed), follows the focus by the order of the events, and
    reads a notification's name when the notification shows.
    """
    import pyatspi
    locus = [None]

    def say(**heard):
        print(json.dumps(heard, ensure_ascii=False), flush=True)

    def heard(event):
        source = event.source
        if event.type.startswith("object:state-changed:focused"):
            if event.detail1:
                locus[0] = source
                say(focus=source.name, description=source.description)
        elif event.type.startswith("object:state-changed:showing"):
            if event.detail1 and source.getRole() == pyatspi.ROLE_NOTIFICATION:
                say(notification=source.name)
        elif event.type.startswith("object:property-change:accessible-description"):
            # Orca speaks the new description of the object with the focus, taken from the
            # event, and fails where that is not text, as Qt's is not.
            say(description_changed=source.name, of_focus=source == locus[0])

    def late(event):
        # Answers each key after Qt's AT-SPI bridge has given up waiting, as a busy screen
        # reader does, and lets it through.
        if event.type == pyatspi.KEY_PRESSED_EVENT:
            say(key=event.event_string)
        time.sleep(0.15)
        return False

    pyatspi.Registry.registerEventListener(
        heard, "object:state-changed:focused", "object:state-changed:showing",
        "object:property-change:accessible-description", "object:property-change:accessible-name")
    pyatspi.Registry.registerKeystrokeListener(
        late, mask=pyatspi.allModifiers(),
        kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT), synchronous=True,
        preemptive=True)
    say(ready=True)
    pyatspi.Registry.start()


class ScreenReaderTest(unittest.TestCase):
    """One game program for all the tests, which run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        import pyatspi
        cls.pyatspi = pyatspi
        cls.listener = subprocess.Popen([sys.executable, __file__, "--listen"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        cls.lines = queue.Queue()
        threading.Thread(target=lambda: [cls.lines.put(line) for line in cls.listener.stdout],
                         daemon=True).start()
        cls.heard = []
        if not cls.hear(lambda: any(h.get("ready") for h in cls.heard), 20):
            cls.listener.kill()
            raise AssertionError("the listener did not start")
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
        # The keyboard focus, which a window manager would give the window.
        subprocess.run(["xdotool", "search", "--sync", "--class", "^nupipokari$", "windowfocus",
                        "--sync"], stdout=subprocess.DEVNULL, timeout=20)
        if not wait_for(lambda: cls.frame.getState().contains(pyatspi.STATE_ACTIVE), 10):
            cls.tearDownClass()
            raise AssertionError("the game's window did not take the keyboard focus")

    @classmethod
    def tearDownClass(cls):
        cls.listener.kill()
        cls.listener.wait()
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
    def hear(cls, condition, seconds):
        """Takes in what the listener heard until condition() holds or the time is up."""
        end = time.monotonic() + seconds
        while not condition():
            try:
                cls.heard.append(json.loads(cls.lines.get(timeout=max(0, end - time.monotonic()))))
            except queue.Empty:
                return condition()
        return True

    def notifications(self):
        return [h["notification"] for h in self.heard if "notification" in h]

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

    def marked_levels(self):
        """The level items that a screen reader reads as checkable or checked."""
        states = (self.pyatspi.STATE_CHECKABLE, self.pyatspi.STATE_CHECKED)
        return [name for name in ("初級", "中級", "上級", "終了")
                if any(self.menu_item(name).getState().contains(s) for s in states)]

    def announced(self):
        return [child.name for child in self.client
                if child.getRole() == self.pyatspi.ROLE_NOTIFICATION]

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

    def test_2_the_menu_marks_no_level_and_the_chosen_one_is_told(self):
        # The periods at start-up are no level's.
        self.assertEqual(self.marked_levels(), [])
        for level in ("中級", "上級", "上級", "初級"):
            self.heard.clear()
            self.press(self.menu_item(level))
            self.assertTrue(wait_for(lambda: self.announced() == [level], 2),
                            f"{level} chosen, the announcer holds {self.announced()}")
            self.assertTrue(self.hear(lambda: level in self.notifications(), 5),
                            f"{level} was not heard: {self.notifications()}")
            self.assertEqual(self.marked_levels(), [])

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
        self.assertTrue(wait_for(lambda: self.announced() == ["上級"], 2), self.announced())
        self.assertEqual(self.marked_levels(), [])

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
                    # On the focused door, so that the door the focus is on changes.
                    door.queryComponent().grabFocus()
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

        # A screen reader heard the angry phase, then the result with the new table, as the
        # window showed them (with the focused door's news of the same tick, in its place), and
        # the door the focus was on as it changed.
        result = self.text_of(self.child("メッセージ"))
        news = "\n".join([result] + rows)

        def told(text):
            return [i for i, told in enumerate(self.notifications())
                    if "\n" + text + "\n" in "\n" + told + "\n"]
        self.assertTrue(self.hear(lambda: told(news), 10),
                        "the result was not told: " + repr(self.notifications()))
        self.assertEqual(len(told("もう怒ったぞ！！")), 1, self.notifications())
        self.assertLess(told("もう怒ったぞ！！")[0], told(news)[0])
        self.assertEqual(told(news), [len(self.notifications()) - 1])
        self.assertTrue(told("正気に返ったヌピ"), self.notifications())
        self.assertTrue(told("閉じた扉"), self.notifications())
        # No door told its new description while it had the focus.
        self.assertEqual([h for h in self.heard if h.get("of_focus")], [])
        # The news stays in the tree, where it shows.
        notices = [child for child in self.client
                   if child.getRole() == self.pyatspi.ROLE_NOTIFICATION]
        self.assertEqual([child.name for child in notices], [self.notifications()[-1]])
        extents = notices[0].queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        self.assertGreater(extents.width * extents.height, 0)
        # The result read line by line as Orca reads it, each line asked for where the last
        # one ended: the second line too.
        text = self.child("メッセージ").queryText()
        lines, offset = [], 0
        while offset < text.characterCount and len(lines) < 3:
            line, start, end = text.getTextAtOffset(offset, self.pyatspi.TEXT_BOUNDARY_LINE_START)
            lines.append(line)
            offset = max(end, offset + 1)
        self.assertEqual(lines, result.splitlines(keepends=True))

    def test_5_a_door_that_changed_under_the_focus_reads_anew(self):
        # The door the game left the focus on changed under it, unheard; once the focus has been
        # elsewhere, a screen reader reads it anew, not as it kept it.
        self.assertTrue(wait_for(lambda: all(door.description.startswith("閉じた扉")
                                             for door in self.doors()), 5))
        focused = [h for h in self.heard if "focus" in h]
        self.assertTrue(focused, "no focus event was heard")
        door = self.child(focused[-1]["focus"])
        self.assertNotEqual(focused[-1]["description"], door.description,
                            "the door did not change under the focus")
        other = next(d for d in self.doors() if d.name != door.name)
        for target in (other, door):
            self.heard.clear()
            self.assertTrue(target.queryComponent().grabFocus(), target.name)
            self.assertTrue(self.hear(lambda: any(h.get("focus") == target.name
                                                  for h in self.heard), 5), target.name)
        heard = next(h for h in self.heard if h.get("focus") == door.name)
        self.assertEqual(heard["description"], door.description)

    def test_6_each_key_press_hits_once_while_the_screen_reader_answers_late(self):
        # Qt's AT-SPI bridge holds each key until the screen reader answers, or for 0.1 s, and
        # then hands on all it holds. Presses of the creature's key, one to three at a time,
        # are as many saves.
        self.press(self.pyatspi.findDescendant(
            self.frame, lambda a: a.getRole() == self.pyatspi.ROLE_MENU_ITEM and a.name == "初級"))
        start = self.child("スタート")
        self.press(start)
        self.assertTrue(wait_for(lambda: not self.enabled(start), 2), "Start started no game")
        presses = 0
        for creature in range(8):
            door = wait_for(lambda: next((d for d in self.doors()
                                          if d.description.startswith("ヌピ（")), None), 3)
            self.assertTrue(door, "no creature came")
            key = re.search("（(.)キー）", door.description).group(1).lower()
            burst = 1 + creature % 3
            subprocess.run(["xdotool", "key", "--delay", "30"] + [key] * burst, check=True)
            presses += burst
            self.assertTrue(wait_for(lambda: not door.description.startswith("ヌピ（"), 2),
                            "the creature was not hit")
        self.assertTrue(wait_for(lambda: self.enabled(start), 90), "the game did not end")
        self.assertTrue(self.text_of(self.child("メッセージ")).startswith(
            f"あなたが助けたヌピは{presses}匹です"), self.text_of(self.child("メッセージ")))
        # The screen reader had the keys, and the bridge gave up waiting for its answers.
        self.assertTrue(self.hear(lambda: sum("key" in h for h in self.heard) >= presses, 10),
                        "the screen reader did not hear the keys")
        self.log.seek(0)
        self.assertIn("keyEventError", self.log.read(), "the screen reader answered in time")

    def test_9_quit_by_its_action(self):
        self.press(self.child("終わる？"))
        self.assertEqual(self.process.wait(timeout=10), 0)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if sys.argv[1] == "--listen":
        return listen()
    if not os.environ.get(INSIDE):
        return outside(sys.argv[1])
    # pyatspi's own deprecation warnings are no concern of this test.
    program = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2, warnings="ignore")
    # A run that found no test to run proved nothing.
    return 0 if program.result.wasSuccessful() and program.result.testsRun else 1


if __name__ == "__main__":
    sys.exit(main())
