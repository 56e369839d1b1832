"""The receiver's notification-area icon and menu under Wine in Xvfb, driven from outside the
way a person uses them: with the pointer and the keyboard, seen on screenshots.

Without a tray manager, Wine shows icons in its own "Wine System Tray" X window (top left,
the first icon at 10,10 inside it). Another process cannot read a Wine menu's items, so
the helpers here find the menu's X window, lay its rows out from its height, and wait until
the row under the pointer is drawn highlighted before they click: a click too early is lost.

    icon = TrayIcon.find()
    menu = icon.open_menu()
    menu.screenshot(path)
    menu.pick(0)                  # with the pointer
    menu = icon.open_menu()
    menu.pick_by_keyboard(2)      # Down to row 2, then Return
    balloon = wait_balloon()      # a notification shown at the icon, drawn by Wine's tray
    wait_balloons_gone()

Wine's tray (explorer.exe) draws a balloon as a window of its own below the icon, two seconds
after the program asked for it, for ten seconds, over whatever is there (an open menu too); a
click does not take it away. So the menu helpers wait for the screen to be free of balloons,
as a person waits for a notification to pass before reaching for the icon.
"""
import os
import pathlib
import re
import subprocess
import time

TRAY_WINDOW_NAME = "Wine System Tray"
ICON_SPOT = (10, 10)  # the first icon's middle, inside the tray window
EDGE_SPOT = (5, 10)   # near the icon's left edge, inside its picture

# The receiver's menu: six items, a separator, Exit.
RECEIVER_MENU = ("item",) * 6 + ("separator", "item")
# Its rows, numbered from 0 (the separator counts).
SERVER_INFO_ROW, UPDATE_MENU_ROW, AUTOSTART_ROW, CLEAR_LOCKOUT_ROW, ASK_NEW_DEVICES_ROW, FORGET_DEVICES_ROW = range(6)
EXIT_ROW = 7

# How Wine 8 draws a popup menu with the prefix's default metrics.
MENU_BORDER = 3
SEPARATOR_HEIGHT = 9


def _run(*args, timeout=20) -> str:
    done = subprocess.run([str(a) for a in args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)
    return done.stdout


def _wait(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            # What the screen showed, for the one who reads the failure.
            build = os.environ.get("TAPMIRA_BUILD")
            if build:
                folder = pathlib.Path(build) / "e2e-artifacts" / "failures"
                folder.mkdir(parents=True, exist_ok=True)
                name = re.sub(r"[^a-z0-9]+", "-", what.lower()).strip("-")
                subprocess.run(["import", "-window", "root", str(folder / f"{name}-{time.time():.0f}.png")],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def visible_windows() -> set:
    """X ids of the visible top-level windows."""
    return set(_run("xdotool", "search", "--onlyvisible", "--name", "").split())


def geometry(window) -> tuple:
    """(x, y, width, height) of an X window."""
    out = _run("xdotool", "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def pixel(x, y) -> tuple:
    """(r, g, b) of one screen pixel."""
    raw = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgb:-"],
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=20).stdout
    return tuple(raw[:3]) if len(raw) >= 3 else (0, 0, 0)


def screenshot(path):
    """The whole Xvfb screen as a PNG."""
    subprocess.run(["import", "-window", "root", str(path)], stdin=subprocess.DEVNULL, check=True, timeout=30)


def window_class(window) -> str:
    """The X window's WM_CLASS name: the Wine program the window belongs to."""
    out = _run("xprop", "-id", window, "WM_CLASS")
    return out.split('"')[1] if '"' in out else ""


def balloons() -> list:
    """The balloons on screen: the tray program's windows other than the tray itself."""
    tray = set(_run("xdotool", "search", "--onlyvisible", "--name", TRAY_WINDOW_NAME).split())
    return [w for w in visible_windows() - tray if window_class(w) == "explorer.exe"]


def wait_balloon(timeout=15, other_than=()) -> str:
    """A balloon, not the icon's tooltip (a line of text, also a window of the tray program).
    Wine makes a window for each balloon it shows, so `other_than` (the balloons seen before)
    keeps one still on screen, or queued before, from passing for the one awaited."""
    return _wait(lambda: [w for w in balloons() if w not in other_than and geometry(w)[3] > 40], timeout,
                 "a balloon at the tray icon")[0]


def wait_balloons_gone(coming=0.0, timeout=15):
    """Waits until no balloon is on screen; with `coming`, first up to that many seconds for one
    that was just asked for."""
    deadline = time.monotonic() + coming
    while coming and not balloons() and time.monotonic() < deadline:
        time.sleep(0.1)
    _wait(lambda: not balloons(), timeout, "the balloons to go")


def is_highlight(rgb) -> bool:
    """Wine's selection colour (a strong blue) rather than the menu's white or grey."""
    r, g, b = rgb
    return b > 200 and r < 120


class TrayIcon:
    def __init__(self, window):
        self.window = window

    @classmethod
    def find(cls, timeout=60):
        """Waits for the tray window, which Wine makes when the first icon is added."""
        ids = _wait(lambda: _run("xdotool", "search", "--onlyvisible", "--name", TRAY_WINDOW_NAME).split(),
                    timeout, "the Wine System Tray window")
        return cls(ids[0])

    def spot(self) -> tuple:
        """The icon's centre on the screen."""
        x, y, _, _ = geometry(self.window)
        return x + ICON_SPOT[0], y + ICON_SPOT[1]

    def shows_icon(self) -> bool:
        """Something other than the tray's empty background is drawn at the icon's place."""
        x, y, w, _ = geometry(self.window)
        return pixel(x + EDGE_SPOT[0], y + EDGE_SPOT[1]) != pixel(x + w - 3, y + 3)

    def left_click(self):
        _run("xdotool", "mousemove", "--window", self.window, *ICON_SPOT, "click", "1")

    def open_menu(self, layout=RECEIVER_MENU, timeout=10):
        """Right-clicks the icon and waits for the popup menu's window."""
        for attempt in range(3):
            wait_balloons_gone()
            before = visible_windows() - {self.window}
            _run("xdotool", "mousemove", "--window", self.window, *ICON_SPOT, "click", "3")
            # A balloon is the tray's window, not the menu.
            new = _wait(lambda: [w for w in visible_windows() - before
                                 if w != self.window and window_class(w) != "explorer.exe"], timeout,
                        "the tray menu to open")
            menu = Menu(new[0], layout)
            time.sleep(0.3)
            if not balloons():
                return menu
            # One came up over the menu: close it and wait for the balloon to pass.
            menu.close()
        raise AssertionError("balloons kept covering the tray menu")


class Menu:
    """An open popup menu; rows are numbered from 0 and separators count as rows."""

    def __init__(self, window, layout):
        self.window = window
        self.layout = layout
        self.x, self.y, self.width, self.height = geometry(window)
        items = sum(1 for kind in layout if kind == "item")
        separators = len(layout) - items
        self.item_height = (self.height - 2 * MENU_BORDER - separators * SEPARATOR_HEIGHT) // items

    def row_box(self, row) -> tuple:
        """(top, bottom) screen rows of one menu row, bottom exclusive."""
        top = self.y + MENU_BORDER
        for kind in self.layout[:row]:
            top += SEPARATOR_HEIGHT if kind == "separator" else self.item_height
        size = SEPARATOR_HEIGHT if self.layout[row] == "separator" else self.item_height
        return top, top + size

    def row_centre(self, row) -> tuple:
        top, bottom = self.row_box(row)
        return self.x + self.width // 2, (top + bottom) // 2

    def is_open(self) -> bool:
        return self.window in visible_windows()

    def highlighted(self, row) -> bool:
        wait_balloons_gone()  # one may have come up over the menu
        top, bottom = self.row_box(row)
        return is_highlight(pixel(self.x + MENU_BORDER + 2, (top + bottom) // 2))

    def hover(self, row, timeout=5):
        """Rests the pointer on a row until Wine draws it highlighted."""
        _run("xdotool", "mousemove", *self.row_centre(row))
        _wait(lambda: self.highlighted(row), timeout, f"menu row {row} to be highlighted")

    def pick(self, row, timeout=10):
        """Picks a row with the pointer: hover, highlight, click; the menu then closes."""
        self.hover(row)
        # Resting a little longer makes Wine take the click as a choice, not a stray press.
        time.sleep(0.5)
        if balloons():  # a click on a balloon would close the menu instead
            self.hover(row)
            time.sleep(0.5)
        _run("xdotool", "click", "1")
        _wait(lambda: not self.is_open(), timeout, "the menu to close")

    def press(self, *keys):
        """Sends keys to the menu (its window takes the keyboard focus first)."""
        _run("xdotool", "windowfocus", "--sync", self.window)
        for key in keys:
            _run("xdotool", "key", key)
            time.sleep(0.3)

    def pick_by_keyboard(self, row, timeout=10):
        """Down from the top to a row (separators are skipped, as Windows does), then Return."""
        _run("xdotool", "mousemove", self.x + self.width + 40, self.y + self.height + 40)
        downs = sum(1 for kind in self.layout[:row + 1] if kind == "item")
        self.press(*["Down"] * downs)
        _wait(lambda: self.highlighted(row), 5, f"menu row {row} to be highlighted by the keyboard")
        self.press("Return")
        _wait(lambda: not self.is_open(), timeout, "the menu to close")

    def item_looks_checked(self, row) -> bool:
        """A check mark is drawn in the row's left margin (dark pixels where unchecked rows are
        white)."""
        wait_balloons_gone()
        top, bottom = self.row_box(row)
        margin = subprocess.run(["import", "-window", "root", "-crop",
                                 f"12x{bottom - top}+{self.x + MENU_BORDER + 2}+{top}", "-depth", "8", "rgb:-"],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=20).stdout
        dark = sum(1 for i in range(0, len(margin) - 2, 3) if max(margin[i:i + 3]) < 100)
        return dark >= 4

    def close(self, timeout=10):
        """Escape, as a person dismisses a menu."""
        self.press("Escape")
        _wait(lambda: not self.is_open(), timeout, "the menu to close")

    def screenshot(self, path):
        wait_balloons_gone()
        screenshot(path)
