"""The tray icon, its menu and its boxes, used as a person at the PC uses them: the pointer and
the keyboard on the real icon in Wine's tray under Xvfb, the boxes found and answered from
outside, the registry read with `wine reg`, and screenshots kept for a person to look at."""
import json
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import pathlib

from harness import BUILD, EXE, HELPERS, VERSION, Phone, Receiver, boxwatch, read_box, wine, wine_output
from tray_tools import (AUTOSTART_ROW, CLEAR_LOCKOUT_ROW, EXIT_ROW, SERVER_INFO_ROW, UPDATE_MENU_ROW, TrayIcon,
                        balloons, geometry, pixel, screenshot, wait_balloon, wait_balloons_gone)

ARTEFACTS = BUILD / "e2e-artifacts" / "tray"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
PIN = "012345"  # a leading zero, which must be shown
INVALID_PIN = b'{"error":"invalid_pin"}'
RESET_TITLE = "Tapmira — PIN 잠금 초기화"

# Rows of the receiver's menu.
SERVER_INFO, UPDATE, AUTOSTART, CLEAR_LOCKOUT, EXIT = (SERVER_INFO_ROW, UPDATE_MENU_ROW, AUTOSTART_ROW,
                                                CLEAR_LOCKOUT_ROW, EXIT_ROW)


def icon_id(name="tapmira"):
    """The number the receiver gives its icon, made from the icon's name."""
    h = 2166136261
    for c in name.encode():
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return (h & 0xFFFF) or 1


def run_value():
    """The autostart value's data as `reg query` prints it, or None."""
    out = wine_output("reg", "query", RUN_KEY, "/v", "Tapmira_Receiver").stdout.decode("utf-8", "replace")
    m = re.search(r"Tapmira_Receiver\s+REG_SZ\s+(.*?)\s*$", out, re.M)
    return m.group(1) if m else None


def shot(name):
    ARTEFACTS.mkdir(parents=True, exist_ok=True)
    screenshot(ARTEFACTS / f"{name}.png")


def wait_for(condition, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def press_in_box(title, key):
    """Gives the box the keyboard and presses a key, as a person at the PC would."""
    ids = []
    deadline = time.monotonic() + 20
    while not ids and time.monotonic() < deadline:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], capture_output=True,
                             text=True).stdout.split()
        time.sleep(0.1)
    assert ids, f"no box {title!r} on screen"
    subprocess.run(["xdotool", "windowfocus", "--sync", ids[0]], capture_output=True)
    subprocess.run(["xdotool", "key", key], capture_output=True)


def start_with_pin():
    """A fresh data folder whose config.json holds PIN."""
    data = Receiver().data_dir
    shutil.rmtree(data, ignore_errors=True)
    data.mkdir(parents=True)
    (data / "config.json").write_bytes(
        json.dumps({"pin": PIN, "version": VERSION}, indent=2).replace("\n", "\r\n").encode())


class Balloons(unittest.TestCase):
    """The notices at the tray icon, with a receiver of their own: a balloon held for later must
    not come up over the menus of the other tests."""

    @classmethod
    def setUpClass(cls):
        start_with_pin()
        cls.rx = Receiver().start()
        cls.icon = TrayIcon.find()

    @classmethod
    def tearDownClass(cls):
        cls.rx.kill()

    def lines_since(self, count):
        return self.rx.log_lines()[count:]

    def notice_lines(self, count):
        return [(lvl, m) for lvl, m in self.lines_since(count) if m[:1] in ("📱", "🔒", "⚠")]

    def shoot_balloon(self, name):
        """Waits for the balloon, lets Wine finish drawing it, keeps the screen and the balloon's
        own part of it."""
        window = wait_balloon()
        time.sleep(1.0)
        x, y, w, h = geometry(window)
        self.assertTrue(y > 22 and w > 100 and h > 40, (x, y, w, h))  # below the tray, not a speck
        shot(name)
        subprocess.run(["convert", str(ARTEFACTS / f"{name}.png"), "-crop", f"{w + 20}x{h + 40}+0+0", "+repage",
                        str(ARTEFACTS / f"{name}-crop.png")], check=True)

    def test_1_a_new_controller_and_a_lockout_not_discovery_or_ping(self):
        wait_balloons_gone()
        before = len(self.rx.log_lines())
        phone = Phone("127.0.0.21")
        for datagram in ["scan", '{"type":"scan","pin":"%s"}' % PIN, '{"type":"ping","pin":"%s"}' % PIN]:
            self.assertIsNotNone(phone.ask(datagram), datagram)
        time.sleep(4)  # Wine draws a balloon about 2 s after it was asked for
        self.assertEqual(balloons(), [])
        self.assertEqual(self.notice_lines(before), [])

        # The first request with the PIN: its line and its balloon, once.
        self.assertEqual(json.loads(phone.ask('{"type":"fetch_shortcuts","pin":"%s"}' % PIN))["type"],
                         "shortcuts_sync")
        self.rx.wait_log("INFO", "📱 127.0.0.21 에서 연결됨")
        self.shoot_balloon("balloon-new-controller")
        # Three more phones within 5 s: held, then one folded balloon.
        others = [Phone(f"127.0.0.{n}") for n in (22, 23, 24)]
        for other in others:
            self.assertIsNotNone(other.ask('{"type":"fetch_shortcuts","pin":"%s"}' % PIN))
        for _ in range(3):
            self.assertIsNotNone(phone.ask('{"type":"fetch_shortcuts","pin":"%s"}' % PIN))
        wait_balloons_gone()  # Wine shows the next one when the first has had its ten seconds
        self.shoot_balloon("balloon-folded")
        self.assertEqual(self.notice_lines(before), [("INFO", f"📱 127.0.0.{n} 에서 연결됨") for n in (21, 22, 23, 24)])
        wait_balloons_gone()

        # A lockout.
        guesser = Phone("127.0.0.25")
        for _ in range(10):
            self.assertEqual(guesser.ask('{"type":"x","pin":"999999"}'), INVALID_PIN)
        self.rx.wait_log("WARNING", "🔒 127.0.0.25 잠김 — PIN 10회 실패")
        self.shoot_balloon("balloon-lockout")
        wait_balloons_gone()
        for p in [phone, guesser, *others]:
            p.close()

    def test_2_integrity_is_the_same_for_every_wine_process_so_input_warns_only_where_it_cannot_tell(self):
        levels = {}
        for name in ("TapmiraReceiver.exe", "explorer.exe", "keepalive.exe"):
            out = wine_output(HELPERS / "proc_info.exe", name).stdout.decode()
            levels[name] = dict(f.split("=", 1) for f in out.split())["integrity"]
        print(f"integrity levels under Wine: {levels}")
        self.assertEqual(len(set(levels.values())), 1, levels)
        self.assertRegex(levels["TapmiraReceiver.exe"], r"^0x[1-4]000$")

        def warnings(count):
            return [m for _, m in self.lines_since(count) if "관리자 권한" in m or "무결성" in m]

        def input_tasks(phone):
            # Tasks the worker performs (a zero move would be dropped before it): a nudge and
            # a key no program uses.
            phone.send('{"type":"move","dx":1,"dy":0,"pin":"%s"}' % PIN)
            phone.send('{"type":"f24","pin":"%s"}' % PIN)
            self.assertEqual(phone.ask('{"type":"ping"}'), b"pong")
            time.sleep(0.5)  # the worker's turn

        # An ordinary run: whatever is in front has the receiver's own level.
        wait_balloons_gone()
        before = len(self.rx.log_lines())
        phone = Phone("127.0.0.26")
        input_tasks(phone)
        self.assertEqual(warnings(before), [])

        # A window in front whose process cannot be opened counts as higher: one line for the
        # window, one balloon.
        stub = wine(HELPERS / "window_stub.exe", "LockedStub", "잠긴 창", "--in-front-unopenable",
                    stdout=subprocess.PIPE)
        try:
            self.assertEqual(stub.stdout.readline().strip(), b"ready")
            stub_pid = dict(f.split("=", 1) for f in wine_output(HELPERS / "proc_info.exe", "window_stub.exe")
                            .stdout.decode().split())["pid"]
            self.assertTrue(stub_pid.isdigit(), stub_pid)
            before = len(self.rx.log_lines())
            input_tasks(phone)
            input_tasks(phone)
            self.assertEqual(warnings(before),
                             [f"⚠️ 관리자 권한 창은 조작할 수 없습니다: ? (pid {stub_pid}, 무결성 확인 불가 > 수신기 "
                              f"{levels['TapmiraReceiver.exe']})"])
            self.shoot_balloon("balloon-blocked-input")
        finally:
            # Closed as a window is closed (WM_CLOSE), so that Wine hands the foreground on.
            wine_output("taskkill", "/IM", "window_stub.exe")
            try:
                stub.wait(timeout=20)
            except subprocess.TimeoutExpired:
                stub.kill()
            stub.stdout.close()
        wait_balloons_gone()
        phone.close()


class Tray(unittest.TestCase):
    """One receiver for the whole class; the tests run in the order of their numbers."""

    @classmethod
    def setUpClass(cls):
        start_with_pin()
        cls.rx = Receiver().start()
        cls.icon = TrayIcon.find()

    @classmethod
    def tearDownClass(cls):
        cls.rx.kill()

    def lines_since(self, count):
        return self.rx.log_lines()[count:]

    def test_1_menu_opens_at_the_icon_and_shows_its_items(self):
        self.assertTrue(self.icon.shows_icon())
        # Our picture, not the fallback square: the middle of the bar of the "T" is white.
        self.assertEqual(pixel(*self.icon.spot()), (255, 255, 255))
        menu = self.icon.open_menu()
        shot("menu")
        self.assertEqual(menu.item_height * 7 + 9 + 6, menu.height)  # seven items and a separator
        self.assertFalse(menu.item_looks_checked(AUTOSTART))  # nothing in the Run key yet
        self.assertIsNone(run_value())
        menu.close()
        self.assertEqual(self.rx.proc.poll(), None)

    def test_2_server_info_by_pointer_and_by_left_click_shows_address_pin_port_version(self):
        expected = f"[IP Address]\n127.0.0.1\n\n[PIN Code]\n{PIN}\n\n[UDP Port]\n3000\n\n[Version]\n{VERSION}"
        watcher = boxwatch("Tapmira Server Info", button=0)
        self.icon.open_menu().pick(SERVER_INFO)
        text, raw = read_box(watcher)
        self.assertEqual(text, expected)
        self.assertIn("OK:1 YES:0 NO:0", raw)

        def boxes():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tapmira Server Info$"],
                                  capture_output=True, text=True).stdout.split()

        # The watcher reads the box before Wine has drawn it: shoot once it shows.
        wait_for(lambda: len(boxes()) == 1, what="the box on screen")
        time.sleep(0.5)
        shot("server-info")
        # A second popup while the first is open: each is a box of its own.
        self.icon.left_click()
        wait_for(lambda: len(boxes()) == 2, what="a second box")
        for remaining in (1, 0):
            self.assertEqual(read_box(boxwatch("Tapmira Server Info", button=1))[0], expected)
            wait_for(lambda: len(boxes()) == remaining, what="the box to close")

    def test_3_lockout_reset_no_by_enter_then_yes_lets_the_address_in_again(self):
        locked = Phone("127.0.0.5")
        for _ in range(10):
            self.assertEqual(locked.ask('{"type":"x","pin":"999999"}'), INVALID_PIN)
        self.rx.wait_log("WARNING", "IP 잠금: 127.0.0.5 (300초)")
        fetch = '{"type":"fetch_shortcuts","pin":"%s"}' % PIN
        self.assertEqual(locked.ask(fetch), INVALID_PIN)
        # The lockout's balloon comes up over the corner the menu opens in: let it pass first.
        wait_balloons_gone(coming=5)

        # By the keyboard, answered No with Enter (the default button).
        before = len(self.rx.log_lines())
        watcher = boxwatch(RESET_TITLE, button=0)
        self.icon.open_menu().pick_by_keyboard(CLEAR_LOCKOUT)
        text, raw = read_box(watcher)
        self.assertEqual(text, "PIN 잠금 기록을 모두 초기화하시겠습니까?\n\n현재 잠금 상태인 IP 의 차단이 즉시 해제됩니다.\n"
                               "정상적인 5분 자동 만료를 기다리지 않고 풀 때만 사용하세요.\n\n"
                               "(보안에는 영향 없음 — 잠금 규칙 자체는 그대로 유지)")
        self.assertIn("OK:0 YES:1 NO:1", raw)
        shot("clear-lockout-confirm")
        press_in_box(RESET_TITLE, "Return")
        self.rx.wait_log("INFO", "PIN 잠금 초기화 — 사용자가 취소")
        self.assertEqual(self.lines_since(before), [("INFO", "PIN 잠금 초기화 — 사용자가 취소")])
        self.assertEqual(locked.ask(fetch), INVALID_PIN)  # still locked out

        # By the pointer, answered Yes, with one more address that has failed once and one
        # that only ever sent the right PIN.
        failing = Phone("127.0.0.6")
        self.assertEqual(failing.ask('{"type":"x","pin":"999999"}'), INVALID_PIN)
        failing.close()
        passing = Phone("127.0.0.7")
        self.assertEqual(json.loads(passing.ask(fetch))["type"], "shortcuts_sync")
        passing.close()
        before = len(self.rx.log_lines())
        confirm = boxwatch(RESET_TITLE, button=6)
        result = boxwatch("Tapmira", button=0)
        self.icon.open_menu().pick(CLEAR_LOCKOUT)
        read_box(confirm)
        text, _ = read_box(result)
        shot("clear-lockout-done")
        # The lockout, and a failure record for every address judged: the locked one, the
        # failing one and the one that only passed.
        self.assertEqual(text, "잠금 1건, 실패 기록 3건 초기화 완료.")
        self.assertEqual(self.lines_since(before)[-1],
                         ("INFO", "PIN 잠금 사용자 초기화: lockout=1, fail_records=3 해제"))
        read_box(boxwatch("Tapmira", button=1))
        reply = locked.ask(fetch)
        self.assertEqual(json.loads(reply)["type"], "shortcuts_sync")
        locked.close()
        wait_balloons_gone(coming=5)  # the address is a new controller now

    def test_4_autostart_toggles_the_run_value_and_the_check_mark(self):
        before = len(self.rx.log_lines())
        self.icon.open_menu().pick(AUTOSTART)
        quoted = '"' + "Z:" + str(EXE).replace("/", "\\") + '"'
        wait_for(lambda: run_value() is not None, what="the Run value")
        self.assertEqual(run_value(), quoted)
        self.assertEqual(self.lines_since(before), [("INFO", f"자동 실행 등록: {run_value()}")])
        menu = self.icon.open_menu()
        # A loaded desktop may show the menu before it has drawn its rows; a check mark that
        # is not there never appears by waiting.
        wait_for(lambda: menu.item_looks_checked(AUTOSTART), what="the check mark")
        shot("menu-autostart-on")
        # Off again, by the keyboard.
        menu.pick_by_keyboard(AUTOSTART)
        wait_for(lambda: run_value() is None, what="the Run value to go")
        self.assertEqual(self.lines_since(before)[-1], ("INFO", "자동 실행 해제"))
        menu = self.icon.open_menu()
        self.assertFalse(menu.item_looks_checked(AUTOSTART))
        menu.close()

    def test_5_the_icon_comes_back_when_the_shell_announces_itself(self):
        forget = wine_output(HELPERS / "traytool.exe", "forget", "TapmiraReceiverWindow", icon_id())
        self.assertEqual(forget.returncode, 0)
        wait_for(lambda: not subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Wine System Tray"],
                                            capture_output=True, text=True).stdout.strip(),
                 what="the tray to lose the icon")
        self.assertEqual(wine_output(HELPERS / "traytool.exe", "taskbar-created").returncode, 0)
        self.__class__.icon = TrayIcon.find(timeout=15)
        wait_for(self.icon.shows_icon, what="the icon to be drawn again")
        menu = self.icon.open_menu()  # with its menu
        menu.close()

    def test_9_exit_stops_in_order_and_takes_the_icon_away(self):
        self.icon.open_menu().pick(EXIT)
        self.assertEqual(self.rx.wait_exit(), 0)
        tail = [m for lvl, m in self.rx.log_lines()][-4:]
        self.assertEqual(tail, ["서버 종료 요청", "UDP 소켓 종료", "shortcuts DB 저장 완료", "서버 정상 종료"])
        self.assertTrue((self.rx.data_dir / "shortcuts_db.json").exists())
        wait_for(lambda: not subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Wine System Tray"],
                                            capture_output=True, text=True).stdout.strip(),
                 what="the icon to leave the tray")


class FallbackIcon(unittest.TestCase):
    def test_without_icon_png_the_icon_is_the_blue_square(self):
        shutil.rmtree(Receiver().data_dir, ignore_errors=True)  # its log alone
        folder = pathlib.Path(tempfile.mkdtemp(dir=BUILD))
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(EXE, folder / EXE.name)
        (folder / "icon.png").write_bytes(b"not a picture")
        rx = Receiver(exe=folder / EXE.name).start(test=self)
        icon = TrayIcon.find()
        wait_for(icon.shows_icon, what="the icon")
        self.assertEqual(pixel(*icon.spot()), (0, 122, 255))
        shot("fallback-icon")
        # The start's feed check finds no feed server here and logs that; nothing else may be.
        self.assertFalse([m for lvl, m in rx.log_lines()
                          if lvl != "INFO" and not m.startswith("업데이트 확인 실패 (네트워크/JSON): ")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
