"""The setup program's wizard and the uninstaller's pages as a person meets them: in Korean,
under Xvfb, driven with the keyboard and the pointer from outside, with a screenshot of every
page (left in build/<preset>/e2e-artifacts/installer/ to be looked at). Both are started
without elevation, as from Explorer and from Settings: the setup shows its pages in its elevated
copy, the uninstaller in the user's own copy, which removes the user's data before the
elevated copy removes the program."""
import subprocess
import time
import unittest

from harness import BUILD, HELPERS, PREFIX, VERSION, Phone, Receiver, win_path, wine
from tray_tools import geometry, pixel
from test_installer import (ARP_KEY, INSTALL_DIR, INSTALLER, RUN_KEY, SHORTCUT, WIN_DIR, discovery, receiver_processes,
                            reg_values, run_setup, wait_until)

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


def set_run_value():
    """Starts with Windows, as the tray item sets it; the uninstall takes it away."""
    subprocess.run(["wine", "reg", "add", RUN_KEY, "/v", "Tapmira_Receiver", "/t", "REG_SZ", "/d",
                    f'"{WIN_DIR}\\TapmiraReceiver.exe"', "/f"], capture_output=True, timeout=60, check=True)
    return reg_values(RUN_KEY) or {}


class Wizard(unittest.TestCase):
    def test_install_and_uninstall_through_their_pages(self):
        receiver = Receiver()
        desktop = wine(HELPERS / "window_stub.exe", "DesktopStub", "desktop")
        self.addCleanup(desktop.wait)
        self.addCleanup(desktop.kill)
        setup = wine(HELPERS / "run_limited.exe", f'"{win_path(INSTALLER)}"')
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

        self.assertIn("Tapmira_Receiver", set_run_value())
        uninstaller = wine(HELPERS / "run_limited.exe", f'"{WIN_DIR}\\uninstall.exe"')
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
        self.assertNotIn("Tapmira_Receiver", reg_values(RUN_KEY) or {})
        uninstaller.wait(timeout=30)

    def test_the_folder_page_adds_tapmira_receiver_to_a_folder_of_other_files(self):
        """A folder typed on the page that holds the user's files gets "Tapmira Receiver" in it;
        one whose "Tapmira Receiver" holds other files too is refused with a box, and the page
        stays."""
        public = PREFIX / "drive_c/users/Public"
        for folder in [public / "Taken", public / "Taken/Tapmira Receiver", public / "Mine"]:
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "install.log").write_bytes(b"the user's own log\r\n")
        desktop = wine(HELPERS / "window_stub.exe", "DesktopStub", "desktop")
        self.addCleanup(desktop.wait)
        self.addCleanup(desktop.kill)
        setup = wine(HELPERS / "run_limited.exe", f'"{win_path(INSTALLER)}"')
        window = find_window("Tapmira Receiver 설치")
        page = settled()
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "Return")  # 다음
        page = settled(page, until=lambda: not side_panel(window))

        def type_folder(path):
            xdotool("key", "Home", "shift+End")
            xdotool("type", "--delay", "30", path)

        type_folder(r"C:\users\Public\Taken")
        page = settled(page)
        xdotool("key", "Return")  # 설치: refused with a box over the page
        page = settled(page)
        shot("installer-folder-taken")
        xdotool("key", "Return")  # OK, back on the page
        page = settled(page)
        shot("installer-folder-page-again")
        self.assertFalse(side_panel(window))
        self.assertIsNone(reg_values(ARP_KEY))
        type_folder(r"C:\users\Public\Mine")
        page = settled(page)
        xdotool("key", "Return")  # 설치
        page = settled(page, until=lambda: side_panel(window))
        xdotool("key", "space")  # untick "지금 Tapmira Receiver 시작"
        xdotool("key", "Return")  # 마침
        self.assertEqual(setup.wait(timeout=30), 0)

        used = public / "Mine/Tapmira Receiver"
        self.assertEqual(reg_values(ARP_KEY)["InstallLocation"],
                         ("REG_SZ", r"C:\users\Public\Mine\Tapmira Receiver"))
        self.assertEqual({p.name for p in used.iterdir()},
                         {"TapmiraReceiver.exe", "icon.png", "uninstall.exe", "install.log"})
        for folder in [public / "Taken", public / "Taken/Tapmira Receiver", public / "Mine"]:
            self.assertEqual([p.name for p in folder.iterdir() if p.is_file()], ["install.log"])
            self.assertEqual((folder / "install.log").read_bytes(), b"the user's own log\r\n")
        self.assertEqual(run_setup(used / "uninstall.exe", "/S"), 0)
        wait_until(lambda: not used.exists(), "the uninstall")


if __name__ == "__main__":
    unittest.main()
