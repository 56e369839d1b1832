"""The receiver's spine seen from the phone's side: discovery, ping, the PIN guard, the
files in the data folder, the log, the orderly stop and a second instance."""
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import time
import unittest

from harness import VERSION, Phone, Receiver, boxwatch, read_box, user_dir

INVALID_PIN = b'{"error":"invalid_pin"}'
CONFIG = re.compile(rb'\A\{\r\n  "pin": "(\d{6})",\r\n  "version": "1\.0\.18"\r\n\}\Z')


class Spine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(Receiver().data_dir, ignore_errors=True)
        cls.rx = Receiver().start()
        m = CONFIG.match(cls.rx.file_bytes("config.json"))
        assert m, cls.rx.file_bytes("config.json")
        cls.pin = m.group(1).decode()
        cls.phone = Phone()

    @classmethod
    def tearDownClass(cls):
        cls.phone.close()
        cls.rx.kill()

    def discovery(self):
        # No route to the probe address inside the test's network: the loopback address.
        return f"device_info:{socket.gethostname()}|127.0.0.1|win|{self.pin}|{VERSION}".encode()

    def test_discovery_in_every_spelling(self):
        for datagram in ["scan", "SCAN", "Scan", "sCaN", " scan", "scan\r\n", "\tscan \n",
                         '{"type":"scan"}', '{"type":"scan","pin":"000000"}', '{"type": "scan", "pin": 5}']:
            self.assertEqual(self.phone.ask(datagram), self.discovery(), datagram)
        for datagram in ["scan me", "", "   ", "\ufeffscan", '\ufeff{"type":"scan"}']:
            self.assertIsNone(self.phone.ask(datagram, timeout=0.5), datagram)

    def test_ping(self):
        self.assertEqual(self.phone.ask('{"type":"ping"}'), b"pong")
        self.assertEqual(self.phone.ask('{"type":"ping","pin":"nope"}'), b"pong")

    def test_invalid_pin_reply(self):
        phone = Phone("127.0.0.9")
        for request in ['{"type":"fetch_shortcuts"}', '{"type":"fetch_shortcuts","pin":" %s"}' % self.pin,
                        '{"type":"PING"}', '{"type":"move","dx":1,"pin":"x"}']:
            self.assertEqual(phone.ask(request), INVALID_PIN, request)
        reply = phone.ask('{"type":"fetch_shortcuts","pin":"%s"}' % self.pin)
        self.assertEqual(json.loads(reply)["type"], "shortcuts_sync")
        phone.close()

    def test_lockout_and_its_log_lines(self):
        locked, other = Phone("127.0.0.2"), Phone("127.0.0.3")
        wrong = "000000" if self.pin != "000000" else "111111"
        for _ in range(10):
            self.assertEqual(locked.ask('{"type":"x","pin":"%s"}' % wrong), INVALID_PIN)
        lines = self.rx.wait_log("WARNING", "IP 잠금: 127.0.0.2 (300초)")
        mine = [m for lvl, m in lines if "127.0.0.2" in m]
        self.assertEqual(mine, [f"PIN 실패 [127.0.0.2] 최근 {n}회 (30초 창)" for n in range(1, 11)]
                         + ["IP 잠금: 127.0.0.2 (300초)", "🔒 127.0.0.2 잠김 — PIN 10회 실패"])
        # Locked out: even the right PIN is refused, and logged as blocked.
        self.assertEqual(locked.ask('{"type":"fetch_shortcuts","pin":"%s"}' % self.pin), INVALID_PIN)
        self.rx.wait_log("WARNING", "PIN 잠금 중 접근 차단: 127.0.0.2")
        self.assertEqual(locked.ask('{"type":"ping"}'), b"pong")
        self.assertEqual(locked.ask("scan"), self.discovery())
        # Another address is not affected.
        reply = other.ask('{"type":"fetch_shortcuts","pin":"%s"}' % self.pin)
        self.assertEqual(reply, b'{"type": "shortcuts_sync", "shortcuts_db": {}}')
        locked.close()
        other.close()

    def test_a_new_controller_is_its_first_request_with_the_right_pin_not_discovery_or_ping(self):
        phone = Phone("127.0.0.12")
        for datagram in ["scan", '{"type":"scan"}', '{"type":"ping"}', '{"type":"ping","pin":"%s"}' % self.pin]:
            self.assertIsNotNone(phone.ask(datagram), datagram)
        self.assertEqual(phone.ask('{"type":"fetch_shortcuts","pin":"1"}'), INVALID_PIN)
        self.assertEqual([m for _, m in self.rx.log_lines() if "127.0.0.12" in m and "연결됨" in m], [])
        for _ in range(3):
            self.assertIsNotNone(phone.ask('{"type":"fetch_shortcuts","pin":"%s"}' % self.pin))
        phone.send('{"type":"move","dx":1,"dy":1,"pin":"%s"}' % self.pin)
        self.assertEqual(phone.ask('{"type":"ping"}'), b"pong")  # the move was handled before it
        self.assertEqual([(lvl, m) for lvl, m in self.rx.log_lines() if "127.0.0.12" in m and "연결됨" in m],
                         [("INFO", "📱 127.0.0.12 에서 연결됨")])
        phone.close()

    def test_bad_input_gets_its_line_and_no_reply(self):
        # A sender of its own for each case: repeats from one sender are folded after the first few.
        cases = [
            (b"\xff\xfe", ("ERROR", "UDP 처리 오류 [{ip}]: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte")),
            (b"{", ("WARNING", "JSON 파싱 실패 from {ip}")),
            (b'{"type":"ping"} trailing', ("WARNING", "JSON 파싱 실패 from {ip}")),
            (b"{" + b"[" * 65000, ("WARNING", "JSON 파싱 실패 from {ip}")),
            (b'{"type":"ping","x":1e999999}', ("WARNING", "JSON 파싱 실패 from {ip}")),
        ]
        for n, (datagram, (level, message)) in enumerate(cases):
            ip = f"127.0.4.{n + 1}"
            phone = Phone(ip)
            line = (level, message.format(ip=ip))
            before = self.rx.log_lines().count(line)
            self.assertIsNone(phone.ask(datagram, timeout=0.5), datagram[:30])
            self.rx.wait_log(*line, count=before + 1)
            self.assertEqual(phone.ask('{"type":"ping"}'), b"pong")
            phone.close()

    def test_start_lines(self):
        lines = self.rx.wait_log("INFO", f"트레이 아이콘 시작 (v{VERSION})")
        self.assertIn(("INFO", "UDP 서버 시작 (포트 3000)"), lines)
        self.assertNotIn(self.pin, self.rx.log_text())


class Lifecycle(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(Receiver().data_dir, ignore_errors=True)

    def test_close_stops_in_order_keeps_the_pin_and_second_instance_shows_the_box(self):
        rx = Receiver().start(test=self)
        config = rx.file_bytes("config.json")
        self.assertRegex(config, CONFIG)

        second = Receiver().start(wait=False, test=self)
        box = boxwatch("Tapmira 오류", button=1)
        text, raw = read_box(box)
        self.assertRegex(text, r"\A포트 3000 바인딩 실패:\n\[WinError 100(48|13)\][^\n]*\n\n이미 실행 중이거나 방화벽을 확인하세요\.\Z")
        self.assertIn("OK:1 YES:0 NO:0", raw)
        self.assertEqual(second.wait_exit(), 0)
        crit = [m for lvl, m in rx.log_lines() if lvl == "CRITICAL"]
        self.assertEqual(len(crit), 1)
        self.assertTrue(crit[0].startswith("포트 바인딩 실패: [WinError 100"), crit[0])
        phone = Phone()
        self.assertEqual(phone.ask('{"type":"ping"}'), b"pong")  # the first still serves
        phone.close()

        self.assertEqual(rx.close_window(), 0)
        tail = [m for lvl, m in rx.log_lines()][-4:]
        self.assertEqual(tail, ["서버 종료 요청", "UDP 소켓 종료", "shortcuts DB 저장 완료", "서버 정상 종료"])

        rx2 = Receiver().start(test=self)
        self.assertEqual(rx2.file_bytes("config.json"), config)
        self.assertEqual(rx2.close_window(), 0)
        # Both runs in the one log, earlier lines first.
        starts = [m for lvl, m in rx2.log_lines() if m == f"트레이 아이콘 시작 (v{VERSION})"]
        self.assertEqual(len(starts), 2)

    def test_a_crash_dump_since_the_previous_start_is_named_once(self):
        local = user_dir() / "AppData" / "Local" / "Tapmira"
        dumps = local / "CrashDumps"
        shutil.rmtree(local, ignore_errors=True)
        dumps.mkdir(parents=True)
        # Before the first start there is no previous start to tell a new dump by.
        (dumps / "TapmiraReceiver.exe.11.dmp").write_bytes(b"MDMP")

        def named(rx):
            return [(lvl, m) for lvl, m in rx.log_lines() if m.startswith("이전 실행이 비정상 종료됨")]

        rx = Receiver().start(test=self)
        self.assertEqual(rx.close_window(), 0)
        self.assertEqual(named(rx), [])
        previous_start = (local / "last_start.txt").stat().st_mtime
        # Two runs that crashed since (the newer one is named), one dump from before, other files.
        for name, after in [("TapmiraReceiver.exe.22.dmp", 0.2), ("TapmiraReceiver.exe.33.dmp", 0.4),
                            ("TapmiraReceiver.exe.44.dmp", -5.0), ("notes.txt", 0.6)]:
            (dumps / name).write_bytes(b"MDMP")
            os.utime(dumps / name, (previous_start + after, previous_start + after))
        while time.time() < previous_start + 1.0:
            time.sleep(0.1)
        rx = Receiver().start(test=self)
        self.assertEqual(rx.close_window(), 0)
        newest = "C:\\users\\" + user_dir().name + "\\AppData\\Local\\Tapmira\\CrashDumps\\TapmiraReceiver.exe.33.dmp"
        self.assertEqual(named(rx), [("WARNING", f"이전 실행이 비정상 종료됨 — 덤프: {newest}")])
        rx = Receiver().start(test=self)
        self.assertEqual(rx.close_window(), 0)
        self.assertEqual(len(named(rx)), 1, "the same dump again")

    def test_session_end_runs_the_orderly_stop(self):
        rx = Receiver().start(test=self)
        # WM_QUERYENDSESSION and WM_ENDSESSION to every top-level window.
        subprocess.run(["wineboot", "--end-session"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(rx.wait_exit(), 0)
        tail = [m for lvl, m in rx.log_lines()][-4:]
        self.assertEqual(tail, ["서버 종료 요청", "UDP 소켓 종료", "shortcuts DB 저장 완료", "서버 정상 종료"])

    def test_idle_receiver_sleeps(self):
        rx = Receiver().start(test=self)
        pid = rx.pid()

        def cpu_ticks():
            fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime + stime

        # The start's feed check (no feed server here) is over before the receiver is idle.
        deadline = time.monotonic() + 30
        while not any(m.startswith("업데이트 확인 실패 (네트워크/JSON): ") for _, m in rx.log_lines()):
            self.assertLess(time.monotonic(), deadline, "the start's feed check never ended")
            time.sleep(0.1)
        time.sleep(1.0)
        before = cpu_ticks()
        time.sleep(3.0)
        used = (cpu_ticks() - before) / os.sysconf("SC_CLK_TCK")
        print(f"idle CPU over 3 s: {used:.3f} s")
        self.assertLess(used, 0.06)  # a busy loop would use seconds

    def test_data_folder_that_cannot_be_made_is_reported(self):
        (user_dir() / "blocker").write_text("a file where the folder should go")
        appdata = "C:\\users\\" + user_dir().name + "\\blocker"
        rx = Receiver(env={"APPDATA": appdata}).start(wait=False, test=self)
        text, _ = read_box(boxwatch("Tapmira 오류", button=1))
        self.assertTrue(text.startswith("데이터 폴더를 만들 수 없습니다:\n"), text)
        self.assertEqual(rx.wait_exit(), 1)

    def test_profile_folder_with_hangul_and_blanks(self):
        base = user_dir() / "AppData" / "김 철수 프로필"
        appdata = "C:\\users\\" + user_dir().name + "\\AppData\\김 철수 프로필"
        rx = Receiver(env={"APPDATA": appdata}, data_dir=base / "TapmiraServer").start(test=self)
        self.assertRegex(rx.file_bytes("config.json"), CONFIG)
        self.assertEqual(rx.close_window(), 0)
        self.assertIn(("INFO", "서버 정상 종료"), rx.log_lines())


if __name__ == "__main__":
    unittest.main(verbosity=2)
