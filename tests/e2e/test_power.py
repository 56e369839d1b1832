"""Shutdown and restart from the phone: one box on top that a person must answer, input held
back while it is open, and the system's shutdown program run only after a Yes. A recording
stand-in replaces that program inside this test's private prefix, so nothing ends."""
import os
import pathlib
import queue
import shutil
import subprocess
import time
import unittest

from harness import HELPERS, PREFIX, Receiver, boxwatch, read_box, wine_output
from test_input import VK, HookedReceiver
from tray_tools import EXIT_ROW, TrayIcon

WORK = pathlib.Path(os.environ["TAPMIRA_E2E_WORK"])
SYSTEM_SHUTDOWN = PREFIX / "drive_c/windows/system32/shutdown.exe"
CALLS = SYSTEM_SHUTDOWN.with_name("shutdown.exe.calls")
TITLE = {"shutdown": "Tapmira — PC 종료 확인", "restart": "Tapmira — PC 재시작 확인"}
TEXT = {"shutdown": "Tapmira에서 PC 종료을 요청했습니다.\n\nPC를 종료하시겠습니까?",
        "restart": "Tapmira에서 PC 재시작을 요청했습니다.\n\nPC를 재시작하시겠습니까?"}
IDYES, IDNO = 6, 7
EXIT = EXIT_ROW


def box_state(title, button=0, timeout_ms=20000):
    """(text, report) of the box with that title; presses `button` unless 0."""
    return read_box(boxwatch(title, timeout_ms, button))


class Power(HookedReceiver):
    @classmethod
    def setUpClass(cls):
        # Only ever this test's own copy of a prefix.
        assert PREFIX.resolve().is_relative_to(WORK.resolve()), PREFIX
        assert SYSTEM_SHUTDOWN.exists()
        shutil.copy(HELPERS / "shutdown_recorder.exe", SYSTEM_SHUTDOWN)
        # Wine prefers its built-in copy of a system-folder program unless told otherwise.
        assert wine_output("reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", "shutdown.exe",
                           "/d", "native", "/f").returncode == 0
        super().setUpClass()

    def setUp(self):
        self.drain_hook()

    def drain_hook(self):
        seen = []
        while True:
            try:
                seen.append(self.hook.lines.get_nowait())
            except queue.Empty:
                return seen

    def injected_within(self, seconds):
        time.sleep(seconds)
        return [e for e in self.drain_hook() if e.get("injected") == 1]

    def calls(self):
        return CALLS.read_text(encoding="utf-8").splitlines() if CALLS.exists() else []

    def wait_calls(self, count, timeout=15):
        deadline = time.monotonic() + timeout
        while len(self.calls()) < count:
            if time.monotonic() > deadline:
                self.fail(f"shutdown.exe ran {len(self.calls())} times, not {count}")
            time.sleep(0.05)
        return self.calls()

    def send_input(self):
        self.send("move", dx=40, dy=25)
        self.send("click")
        self.send("a")
        self.send("Ctrl + Shift + T")
        self.send("scroll", dy=2)

    def test_1_the_box_holds_input_back_refuses_a_second_request_and_enter_answers_no(self):
        self.send("shutdown")
        text, report = box_state(TITLE["shutdown"])
        self.assertEqual(text, TEXT["shutdown"])
        self.assertIn("OK:0 YES:1 NO:1", report)
        self.assertIn(f"TOPMOST:1 DEFAULT:{IDNO} FOCUS:{IDNO} COUNT:1", report)
        shot = WORK / "power_box.png"
        subprocess.run(["import", "-window", "root", str(shot)], check=True, timeout=30)
        if os.environ.get("TAPMIRA_SHOT_DIR"):
            shutil.copy(shot, os.environ["TAPMIRA_SHOT_DIR"])
        lines_with_box = self.rx.log_lines()

        # More requests of either kind, a flood of them: no box, no line, and the receiver
        # keeps answering.
        for i in range(300):
            self.send("restart" if i % 2 else "shutdown")
        # A ping that lands in a full socket buffer is lost, as UDP goes: ask again.
        self.assertIn(b"pong", [self.phone.ask('{"type":"ping"}', timeout=1) for _ in range(10)])
        self.assertIn("TIMEOUT", boxwatch(TITLE["restart"], 1500, 0).communicate(timeout=30)[0].decode())
        _, report = box_state(TITLE["shutdown"])
        self.assertIn("COUNT:1", report)
        self.assertEqual(self.rx.log_lines(), lines_with_box)

        # Input while the box is open is never performed, not even once it closes.
        self.send_input()
        self.assertEqual(self.injected_within(1.0), [])
        try:
            subprocess.run(["xdotool", "search", "--name", TITLE["shutdown"], "windowfocus", "--sync"],
                           timeout=10, capture_output=True)
        except subprocess.TimeoutExpired:
            pass  # focus already there, or a search that hung: the Return below tells
        subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
        self.rx.wait_log("INFO", "PC 종료 사용자가 취소함")
        self.assertEqual(self.injected_within(1.5), [])
        self.assertEqual(self.calls(), [])

        # After the clean-up input works again, and so does a new request.
        self.send("b")
        events = self.hook.collect(2)
        self.assertEqual([(e["what"], e["vk"], e["injected"]) for e in events if e["kind"] == "key"],
                         [("down", VK["b"], 1), ("up", VK["b"], 1)])

    def test_2_yes_runs_the_system_shutdown_program_with_its_switch(self):
        for n, (cmd, flag, word) in enumerate([("shutdown", "/s", "종료"), ("restart", "/r", "재시작")], 1):
            with self.subTest(cmd=cmd):
                self.send(cmd)
                text, report = box_state(TITLE[cmd], IDYES)
                self.assertEqual(text, TEXT[cmd])
                self.assertIn(f"TOPMOST:1 DEFAULT:{IDNO} FOCUS:{IDNO} COUNT:1", report)
                calls = self.wait_calls(n)
                self.assertEqual(calls[-1].split("\t"), [flag, "/t", "0"])
                self.rx.wait_log("INFO", f"PC {word} 실행됨")
                # The slot is freed just after that line: give the clean-up its moment.
                time.sleep(0.2)
        time.sleep(0.5)
        self.assertEqual(len(self.calls()), 2)

    def test_3_a_chord_under_way_never_answers_the_box(self):
        # The chord's last key is the Yes button's letter; it is still being pressed when the
        # request comes. Whatever the gap, the box must stay open and nothing run.
        refusals = self.rx.log_lines().count(("INFO", "PC 종료 사용자가 취소함"))
        runs = self.rx.log_lines().count(("INFO", "PC 종료 실행됨"))
        calls = self.calls()
        for first in ("f13", "alt"):
            chord = " + ".join([first] + ["f13"] * 14 + ["y"])
            for i in range(10):
                gap = 0.2 * i / 9
                with self.subTest(first=first, gap=round(gap, 3)):
                    self.send(chord)
                    time.sleep(gap)
                    self.send("shutdown")
                    text, _ = box_state(TITLE["shutdown"])
                    self.assertEqual(text, TEXT["shutdown"])
                    time.sleep(1.2)  # longer than the whole chord would take
                    _, report = box_state(TITLE["shutdown"])
                    self.assertIn("COUNT:1", report)
                    self.assertEqual(self.calls(), calls)
                    self.assertEqual(self.rx.log_lines().count(("INFO", "PC 종료 실행됨")), runs)
                    box_state(TITLE["shutdown"], IDNO)
                    refusals += 1
                    self.rx.wait_log("INFO", "PC 종료 사용자가 취소함", count=refusals)
                    time.sleep(0.2)  # the clean-up frees the slot just after that line
        time.sleep(0.5)
        self.assertEqual(self.calls(), calls)
        self.drain_hook()

    def stop_while_the_box_is_open(self, stop, box_may_close=False):
        """Asks for a shutdown, stops the receiver through `stop` while the box is open, and
        checks that the stop ran in order and nothing was run. `box_may_close`: the way of
        stopping reaches the box too, which may then be answered first."""
        if self.rx.proc.poll() is not None:
            type(self).rx = Receiver().start()
        before = len(self.calls())
        self.send("shutdown")
        box_state(TITLE["shutdown"])
        stop()
        self.assertEqual(self.rx.wait_exit(30), 0)
        messages = [m for _, m in self.rx.log_lines()]
        tail = messages[len(messages) - 1 - messages[::-1].index("서버 종료 요청"):]
        # The stop sequence in its order, the cancel first; the receive loop logs its own end
        # meanwhile.
        main_thread = [m for m in tail if m != "UDP 소켓 종료"]
        expected = ["서버 종료 요청", "pending shutdown/restart 취소됨", "shortcuts DB 저장 완료", "서버 정상 종료"]
        if box_may_close and "PC 종료 사용자가 취소함" in main_thread:
            main_thread.remove("PC 종료 사용자가 취소함")  # the box's own thread
            if "pending shutdown/restart 취소됨" not in main_thread:
                expected.remove("pending shutdown/restart 취소됨")  # refused before the cancel came
        self.assertEqual(main_thread, expected)
        time.sleep(1.0)
        self.assertEqual(len(self.calls()), before)

    def test_8_exit_from_the_tray_while_the_box_is_open_cancels_it_and_runs_nothing(self):
        def exit_from_tray():
            menu = TrayIcon.find().open_menu()
            shot = WORK / "power_box_tray_menu.png"
            menu.screenshot(shot)
            if os.environ.get("TAPMIRA_SHOT_DIR"):
                shutil.copy(shot, os.environ["TAPMIRA_SHOT_DIR"])
            menu.pick(EXIT)
        self.stop_while_the_box_is_open(exit_from_tray)

    def test_9_closing_the_receiver_while_the_box_is_open_cancels_it_and_runs_nothing(self):
        # taskkill's WM_CLOSE goes to every top-level window, the box's too: Wine answers a
        # Yes/No box with Cancel then (Windows ignores it), a refusal either way.
        self.stop_while_the_box_is_open(self.rx.close_window, box_may_close=True)

if __name__ == "__main__":
    unittest.main(verbosity=2)
