"""The setup program's wizard and the uninstaller's pages as a person meets them: in Korean,
under Xvfb, driven with the keyboard and the pointer from outside, with a screenshot of every
page (left in build/<preset>/e2e-artifacts/installer/ to be looked at)."""
import subprocess
import time
import unittest

from harness import BUILD, HELPERS, VERSION, Phone, Receiver, wine
from tray_tools import geometry, pixel
from test_installer import INSTALL_DIR, INSTALLER, SHORTCUT, discovery, receiver_processes, reg_values, ARP_KEY

SHOTS = BUILD / "e2e-artifacts" / "installer"


def xdotool(*args):
    # A search can hang while Wine makes and drops windows under load: count it as no answer,
    # so the callers' own deadlines decide.
    try:
        return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(args, returncode=-1, stdout="", stderr="timed out")


# Bounded, but generous: with every end-to-end script at once, Wine starts programs slowly.
def find_window(title, timeout=90.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = xdotool("search", "--name", f"^{title}").stdout.split()
        if out:
            return out[0]
        time.sleep(0.2)
    raise AssertionError(f"no window {title!r}")


def screen():
    return subprocess.run(["import", "-window", "root", "rgb:-"], capture_output=True, timeout=30).stdout


def shot(name):
    SHOTS.mkdir(parents=True, exist_ok=True)
    subprocess.run(["import", "-window", "root", str(SHOTS / f"{name}.png")], check=True, timeout=30)


def settled(before=None, until=lambda: True, timeout=60.0):
    """Waits for the screen to differ from `before` (if given), for `until`, and then for two
    screens in a row to be the same (not longer: the folder page's caret blinks)."""
    deadline = time.monotonic() + timeout
    same, last = 0, None
    while time.monotonic() < deadline:
        now = screen()
        same = same + 1 if now == last else 0
        last = now
        if same >= 1 and now != before and until():
            return now
        time.sleep(0.3)
    raise AssertionError("the screen did not reach the expected page and settle")


def side_panel(window) -> bool:
    """The welcome and finish pages have the dark side picture on the left; the others not."""
    x, y, _, _ = geometry(window)
    r, g, b = pixel(x + 20, y + 200)
    return b > 60 and r < 40 and g < 40


class Wizard(unittest.TestCase):
    def test_install_and_uninstall_through_their_pages(self):
        receiver = Receiver()
        desktop = wine(HELPERS / "window_stub.exe", "DesktopStub", "desktop")
        self.addCleanup(desktop.wait)
        self.addCleanup(desktop.kill)
        setup = wine(INSTALLER)
        window = find_window("Tapmira Receiver 설치")
        page = settled()
        shot("installer-1-welcome")
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "Return")  # 다음
        page = settled(page, until=lambda: not side_panel(window))
        shot("installer-2-folder")
        xdotool("key", "Return")  # 설치, then the install runs to the finish page
        page = settled(page, until=lambda: side_panel(window))
        shot("installer-3-finish")
        xdotool("key", "Return")  # 마침, with "지금 Tapmira Receiver 시작" ticked
        self.assertEqual(setup.wait(timeout=30), 0)
        phone = Phone()
        self.addCleanup(phone.close)
        self.assertTrue(discovery(phone).endswith(f"|{VERSION}"))
        self.assertEqual([p["parent_name"] for p in receiver_processes()], ["explorer.exe"])
        self.assertTrue(SHORTCUT.exists())

        uninstaller = wine(INSTALL_DIR / "uninstall.exe")
        window = find_window("Tapmira Receiver 제거")
        page = settled()
        shot("uninstaller-1-confirm")
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "Return")  # 다음
        page = settled(page)
        # Tick "내 설정도 삭제" (its place on the page, in dialog units at 96 dpi).
        xdotool("mousemove", "--window", window, 34, 166, "click", "1")
        page = settled(page)
        shot("uninstaller-2-data-ticked")
        xdotool("key", "Return")  # 제거
        page = settled(page, until=lambda: not INSTALL_DIR.exists() and reg_values(ARP_KEY) is None)
        shot("uninstaller-3-done")
        xdotool("key", "Return")  # 닫음
        self.assertEqual(receiver_processes(), [])
        self.assertFalse(receiver.data_dir.exists(), "the ticked box removes the data folder")
        uninstaller.wait(timeout=30)


if __name__ == "__main__":
    unittest.main()
