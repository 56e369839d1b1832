"""The update item clicked in the real tray menu: the boxes, the download from a real HTTPS
server on loopback, the digest, the file in the temporary folder and the installer's
stand-in, which records how it was started."""
import hashlib
import os
import time
import unittest

from harness import HELPERS, Phone, boxwatch, read_box
from https_fixture import truncated
from tray_tools import TrayIcon
from update_fixture import (CONFIRM, FEED_PATH, LAUNCHED, NET, SETUP_PATH, SETUP_URL, TITLE, WORK, Certificates,
                            ServedReceiver, feed, screenshot, temp_dir, vm_rss_kib, win_path_of)


UPDATE_ROW = 1  # the menu's second row


def setUpModule():
    Certificates.make()


class UpdateFromTheMenu(ServedReceiver):
    """The update item clicked in the real tray menu."""

    installer = HELPERS / "record_installer.exe"

    @classmethod
    def setUpClass(cls):
        cls.setup = temp_dir() / "Tapmira_Setup_v1.0.19.exe"

    def setUp(self):
        for p in (self.setup, self.record):
            p.unlink(missing_ok=True)

    @property
    def record(self):
        return self.setup.with_name(self.setup.name + ".record.txt")

    def serve_update(self, payload: bytes, sha256=None):
        server = self.serve()
        server.routes[FEED_PATH] = (200, feed(sha256=sha256 or hashlib.sha256(payload).hexdigest()))
        server.routes[SETUP_PATH] = (200, payload)
        return server

    def start_with_update(self):
        self.start()
        self.wait_line("INFO", lambda m: m == "새 버전 감지: 1.0.19 (현재 1.0.18)")

    def click_update_item(self, shot=None):
        menu = TrayIcon.find().open_menu()
        if shot:
            menu.hover(UPDATE_ROW)
            screenshot(shot)
        menu.pick(UPDATE_ROW)

    def answer(self, title, button, shot=None):
        """The box's text, after pressing `button` (a screenshot first when `shot` names one)."""
        if shot:
            text, _ = read_box(boxwatch(title, button=0))
            time.sleep(0.3)
            screenshot(shot)
        text, raw = read_box(boxwatch(title, button=button))
        return text, raw

    def recorded(self, timeout=20):
        deadline = time.monotonic() + timeout
        while not self.record.exists():
            self.assertLess(time.monotonic(), deadline, "the installer's stand-in never ran")
            time.sleep(0.1)
        lines = self.record.read_text(encoding="utf-8").splitlines()
        return [l[4:] for l in lines if l.startswith("ARG ")], lines

    def test_yes_downloads_verifies_a_digest_in_capitals_and_starts_the_installer_detached(self):
        payload = self.installer.read_bytes()
        server = self.serve_update(payload, hashlib.sha256(payload).hexdigest().upper())
        self.start_with_update()
        self.click_update_item(shot="update-menu-title")
        text, raw = self.answer(TITLE, 6, shot="update-confirmation")
        self.assertEqual(text, CONFIRM)
        self.assertIn("YES:1 NO:1", raw)
        self.wait_line("INFO", lambda m: m == LAUNCHED)
        args, lines = self.recorded()
        self.assertEqual(args[1:], ["/SILENT", "/CLOSEAPPLICATIONS", "/NORESTART"])
        self.assertEqual(args[0].lower(), win_path_of(self.setup).lower())
        self.assertIn("CONSOLE 0", lines)
        self.assertIn((SETUP_PATH, "Tapmira/1.0.18"), server.requests)
        self.assertEqual(self.setup.read_bytes(), payload)  # left for the installer to run from
        msgs = [m for _, m in self.receiver.log_lines()]
        start = msgs.index("업데이트 다운로드 시작: " + SETUP_URL)
        self.assertEqual(msgs[start + 2:start + 6], ["SHA-256 검증 중", "SHA-256 검증 통과",
                                                      "Silent 설치 실행: " + win_path_of(self.setup), LAUNCHED])
        # The receiver goes on: it answers the phone and its menu still works.
        phone = Phone()
        self.addCleanup(phone.close)
        self.assertEqual(phone.ask('{"type":"ping"}'), b"pong")
        self.click_update_item()
        text, _ = self.answer(TITLE, 7)
        self.assertEqual(text, CONFIRM)  # the record is still offered
        self.wait_line("INFO", lambda m: m == "업데이트 사용자가 취소")

    def test_a_wrong_digest_deletes_the_file_and_shows_the_mismatch_box(self):
        payload = self.installer.read_bytes()
        self.serve_update(payload, "ab" * 32)
        self.start_with_update()
        self.click_update_item()
        self.answer(TITLE, 6)
        text, _ = self.answer("Tapmira — 보안 검증 실패", 1, shot="update-mismatch")
        self.assertEqual(text, "다운로드한 파일의 무결성 검증에 실패했습니다.\n안전을 위해 설치를 중단합니다.\n\n"
                               "잠시 후 다시 시도하거나 localhost 에서 직접 받아주세요.")
        self.wait_line("ERROR", lambda m: m == f"SHA-256 불일치: expected={'ab' * 32} "
                                               f"actual={hashlib.sha256(payload).hexdigest()}")
        self.wait_line("INFO", lambda m: m.startswith("다운로드 완료: " + win_path_of(self.setup) + " ("))
        self.assertFalse(self.setup.exists())
        self.assertFalse(self.record.exists())

    def test_a_body_cut_short_is_a_download_failure_with_its_box_not_a_mismatch(self):
        payload = self.installer.read_bytes()
        server = self.serve()
        server.routes[FEED_PATH] = (200, feed(sha256=hashlib.sha256(payload).hexdigest()))
        server.routes[SETUP_PATH] = (0, truncated(len(payload), payload[:150]))
        self.start_with_update()
        self.click_update_item()
        self.answer(TITLE, 6)
        text, _ = self.answer("Tapmira — 다운로드 실패", 1, shot="update-download-cut-short")
        error = f"[WinError 12030] ERROR_WINHTTP_CONNECTION_ERROR: the body ended after 150 of {len(payload)} bytes"
        self.assertEqual(text, f"네트워크 오류가 발생했습니다:\n{error}\n\n잠시 후 다시 시도하거나 localhost 에서 직접 받아주세요.")
        self.wait_line("ERROR", lambda m: m == "다운로드 실패: " + error)
        msgs = [m for _, m in self.receiver.log_lines()]
        self.assertFalse([m for m in msgs if m.startswith("SHA-256") or m.startswith("다운로드 완료")], msgs)
        self.assertEqual(self.setup.read_bytes(), payload[:150])  # left as far as it was written
        self.assertFalse(self.record.exists())

    def test_without_a_record_and_a_dead_feed_the_running_version_is_the_latest(self):
        self.start()
        self.wait_line("DEBUG", lambda m: m.startswith(NET))
        self.click_update_item(shot="update-menu-no-record")
        text, _ = self.answer(TITLE, 1, shot="update-latest")
        self.assertEqual(text, "현재 최신 버전입니다 (v1.0.18).")
        msgs = [m for _, m in self.receiver.log_lines()]
        self.assertEqual(msgs.count("사용자 트리거 업데이트 확인"), 1)
        self.assertEqual(sum(m.startswith(NET) for m in msgs), 2)  # the start's check and the click's

    def test_a_second_click_while_the_first_runs_is_ignored(self):
        self.serve_update(b"unused")
        self.start_with_update()
        self.click_update_item()
        read_box(boxwatch(TITLE, button=0))  # the confirmation is open
        self.click_update_item()
        self.wait_line("INFO", lambda m: m == "업데이트 이미 진행 중 — 중복 클릭 무시")
        self.answer(TITLE, 7)
        self.wait_line("INFO", lambda m: m == "업데이트 사용자가 취소")
        msgs = [m for _, m in self.receiver.log_lines()]
        self.assertEqual(msgs.count("업데이트 사용자가 취소"), 1)

    def test_a_large_installer_streams_without_growing_the_receiver(self):
        big = WORK / "big-setup.exe"
        with big.open("wb") as f:
            f.write(self.installer.read_bytes())
            for _ in range(64):  # an overlay after the program: still a program
                f.write(os.urandom(1 << 20))
        server = self.serve()
        digest = hashlib.sha256(big.read_bytes()).hexdigest()
        server.routes[FEED_PATH] = (200, feed(sha256=digest))
        server.routes[SETUP_PATH] = (200, big)
        self.start_with_update()
        pid = self.receiver.pid()
        before = vm_rss_kib(pid)
        self.click_update_item()
        self.answer(TITLE, 6)
        peak = before
        deadline = time.monotonic() + 120
        while not any(m == LAUNCHED for _, m in self.receiver.log_lines()):
            self.assertLess(time.monotonic(), deadline)
            peak = max(peak, vm_rss_kib(pid))
            time.sleep(0.05)
        self.recorded()
        self.assertEqual(self.setup.stat().st_size, big.stat().st_size)
        # 64 MiB went through; the receiver grew by far less than that.
        self.assertLess(peak - before, 16 * 1024, f"before {before} KiB, peak {peak} KiB")


if __name__ == "__main__":
    unittest.main(verbosity=2)
