"""The commands that need the desktop: the Shorts swipe in a browser window, player keys for
the program in front, the clipboard paste, the full-screen capture and the launchers, seen
from outside through helper windows, the clipboard, the files and the process list."""
import datetime
import os
import pathlib
import queue
import re
import shutil
import signal
import struct
import subprocess
import threading
import time
import unittest

from harness import BUILD, HELPERS, PREFIX, user_dir, win_path, wine_output
from test_input import VK, HookedReceiver, chord, keys

WORK = pathlib.Path(os.environ["TAPMIRA_E2E_WORK"])
APPS = WORK / "apps"
SHORTS_TITLE = "(3) Cat jumps #shorts - YouTube - Google Chrome"
VK_DOWN, VK_LEFT, VK_N, VK_V = 0x28, 0x25, 0x4E, 0x56


def start_url():
    cache = (BUILD / "CMakeCache.txt").read_text()
    return re.search(r"^TAPMIRA_BROWSER_START_URL:STRING=(.*)$", cache, re.M).group(1)


def processes():
    """(unix pid, argv) of every process of this test's Wine prefix."""
    mine = f"WINEPREFIX={PREFIX}".encode()
    out = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
            env = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if mine in env:
            out.append((int(entry.name), [a.decode("utf-8", "replace") for a in argv if a]))
    return out


class Window:
    """A fakeapp.exe window (under any file name) in front, and the messages it receives."""

    def __init__(self, test, cls, title, width, height, exe=None):
        exe = exe or HELPERS / "fakeapp.exe"
        self.proc = subprocess.Popen(["wine", str(exe), "--window", cls, title, str(width), str(height)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self.next(timeout=60)
        test.assertTrue(ready.startswith("ready ") and ready.endswith(" fg=1"), ready)
        test.addCleanup(self.close)

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8", "replace").strip())

    def next(self, timeout=10.0):
        return self.lines.get(timeout=timeout)

    def take(self, count, timeout=10.0, settle=0.3):
        out = [self.next(timeout) for _ in range(count)]
        while True:
            try:
                out.append(self.lines.get(timeout=settle))
            except queue.Empty:
                return out

    def command(self, line):
        self.proc.stdin.write((line + "\n").encode("utf-8"))
        self.proc.stdin.flush()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.command("quit")
                self.proc.wait(timeout=10)
            except Exception:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


class Special(HookedReceiver):
    @classmethod
    def setUpClass(cls):
        # The browser's URL handler: Wine hands http addresses to xdg-open.
        fakebin = WORK / "bin"
        fakebin.mkdir(exist_ok=True)
        cls.opened_urls = WORK / "xdg-open.log"
        (fakebin / "xdg-open").write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{cls.opened_urls}"\n')
        os.chmod(fakebin / "xdg-open", 0o755)
        os.environ["PATH"] = f"{fakebin}:{os.environ['PATH']}"
        # Stand-ins, by file name: a player, Chrome registered under App Paths, and Edge and
        # the calculator only on the search path, as the shell's "start" finds them.
        APPS.mkdir(exist_ok=True)
        for name in ["vlc.exe", "chrome.exe", "viewer.exe"]:
            shutil.copy(HELPERS / "fakeapp.exe", APPS / name)
        for name in ["msedge.exe", "calc.exe"]:
            shutil.copy(HELPERS / "fakeapp.exe", PREFIX / "drive_c/windows" / name)
        wine_output("reg", "add", r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\chrome.exe", "/ve",
                    "/d", win_path(APPS / "chrome.exe"), "/f")
        # A fresh prefix links Pictures to the Unix home: screenshots must stay in the prefix,
        # and the capture must make both folders itself.
        pictures = user_dir() / "Pictures"
        if pictures.is_symlink():
            pictures.unlink()
        else:
            shutil.rmtree(pictures, ignore_errors=True)

        super().setUpClass()

    def setUp(self):
        while True:  # events of earlier tests
            try:
                self.hook.lines.get_nowait()
            except queue.Empty:
                break

    def wait_log_prefix(self, level, prefix, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for lv, msg in self.rx.log_lines():
                if lv == level and msg.startswith(prefix):
                    return msg
            time.sleep(0.05)
        raise AssertionError(f"no {level} line starting {prefix!r}: {self.rx.log_lines()[-8:]}")

    def test_1_a_shorts_swipe_clicks_the_page_centre_then_switches_once_per_half_second(self):
        page = Window(self, "Chrome_WidgetWin_1", SHORTS_TITLE, 1280, 721)
        self.send("scroll", dy=-150)
        self.send("scroll", dy=-150)  # within half a second: dropped
        lparam = 360 * 65536 + 640
        self.assertEqual(page.take(6), [f"lbuttondown x=640 y=360 l={lparam}", f"lbuttonup x=640 y=360 l={lparam}",
                                        "keydown vk=0x1b", "keyup vk=0x1b", "keydown vk=0x28", "keyup vk=0x28"])
        # The arrow is real input, injected: the hook sees it; the click and Escape were
        # messages to the window only.
        events = self.hook.collect(2)
        self.assertEqual([(e["what"], e["vk"], e["injected"]) for e in events if e["kind"] == "key"],
                         [("down", VK_DOWN, 1), ("up", VK_DOWN, 1)])

        # Later, same page: the arrow alone, no second focus click.
        time.sleep(0.6)
        self.send("scroll", dy=120)
        self.assertEqual(page.take(2), ["keydown vk=0x26", "keyup vk=0x26"])

        # Another page of the browser: a scroll of 3, whatever the swipe's size (the ordinary
        # scroll would have been 1500).
        page.command("title Inbox - Google Chrome")
        self.assertEqual(page.next(), "title set")
        self.hook.collect(0, settle=0.5)
        self.send("scroll", dy=500)
        wheel = [e for e in self.hook.collect(1) if e["kind"] == "mouse" and e["what"] == "wheel"]
        self.assertEqual([e["delta"] for e in wheel], [3])
        self.assertEqual(page.take(0, settle=0.5), [])

    def test_2_the_player_in_front_decides_the_keys(self):
        Window(self, "Qt5QWindowIcon", "clip.mp4 - VLC media player", 640, 480, exe=APPS / "vlc.exe")
        self.send("next_video")
        self.assertEqual([(w, vk) for w, vk, _ in keys(self.hook.collect(2))], chord(VK_N))
        self.rx.wait_log("INFO", "seek detect: proc=vlc.exe class=Qt5QWindowIcon title=clip.mp4 - VLC media player")
        self.rx.wait_log("INFO", "player cmd: proc=vlc.exe cmd=next_video keys=['n']")
        self.send("Rewind_10")
        self.assertEqual([(w, vk) for w, vk, _ in keys(self.hook.collect(4))], chord("shift", VK_LEFT))

        # No known player in front: play/pause is a click at the pointer.
        Window(self, "Chrome_WidgetWin_1", "Video - Google Chrome", 640, 480)
        self.send("play_pause")
        clicks = [e["what"] for e in self.hook.collect(2) if e["kind"] == "mouse" and e["what"] != "move"]
        self.assertEqual(clicks, ["ldown", "lup"])
        self.rx.wait_log("INFO", "play_pause: proc=fakeapp.exe keys=None")

    def read_clipboard(self):
        out = wine_output(HELPERS / "clipboard_tool.exe", "read").stdout.decode().strip()
        m = re.fullmatch(r"text=([0-9a-f]*) bytes=(\d+)", out)
        self.assertIsNotNone(m, out)
        return bytes.fromhex(m.group(1)).decode("utf-8"), int(m.group(2))

    def test_3_text_puts_hangul_and_emoji_on_the_clipboard_and_pastes_it(self):
        text = "안녕하세요 😀 ok"
        self.send("text", text=text)
        self.assertEqual([(w, vk) for w, vk, _ in keys(self.hook.collect(4))], chord("ctrl", VK_V))
        got, size = self.read_clipboard()
        self.assertEqual(got, text)
        self.assertEqual(size, len(text.encode("utf-16-le")) + 2)  # the emoji counts four bytes

    def test_4_a_clipboard_held_by_another_program_still_pastes_what_it_held(self):
        self.assertEqual(wine_output(HELPERS / "clipboard_tool.exe", "set", "before").returncode, 0)
        holder = subprocess.Popen(["wine", str(HELPERS / "clipboard_tool.exe"), "hold"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            self.send("text", text="after")
            self.assertEqual([(w, vk) for w, vk, _ in keys(self.hook.collect(4))], chord("ctrl", VK_V))
            self.rx.wait_log("ERROR", "set_clipboard: OpenClipboard 실패 (다른 앱이 점유 중)")
        finally:
            holder.communicate(b"\n", timeout=30)
        self.assertEqual(self.read_clipboard()[0], "before")

    def shot_path(self, message):
        m = re.fullmatch(r"(?:스크린샷 저장: )?(C:\\users\\[^\\]+\\Pictures\\Screenshots\\"
                         r"Screenshot_(\d{8}_\d{6})\.png)", message)
        self.assertIsNotNone(m, message)
        taken = datetime.datetime.strptime(m.group(2), "%Y%m%d_%H%M%S")
        self.assertLess(abs((datetime.datetime.now() - taken).total_seconds()), 30)
        unix = user_dir() / "Pictures/Screenshots" / f"Screenshot_{m.group(2)}.png"
        png = unix.read_bytes()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(png[12:16], b"IHDR")
        self.assertEqual(struct.unpack(">II", png[16:24]), (1280, 800))  # the whole Xvfb screen
        return m.group(1)

    def test_5_screenshot_full_saves_a_png_under_pictures_and_opens_it(self):
        # A fresh prefix has no application for .png: the file stays, the failure is logged.
        self.assertFalse((user_dir() / "Pictures").exists())
        self.send("screenshot_full")
        failure = self.wait_log_prefix("ERROR", "스크린샷 실패: ")
        self.assertIn("SE_ERR_NOASSOC", failure)
        files = list((user_dir() / "Pictures/Screenshots").glob("*.png"))
        self.assertEqual(len(files), 1)
        self.shot_path("C:\\users\\" + user_dir().name + "\\Pictures\\Screenshots\\" + files[0].name)

        # With a viewer for .png, the saved file is opened in it.
        wine_output("reg", "add", r"HKCR\.png", "/ve", "/d", "tapmira.pngfile", "/f")
        wine_output("reg", "add", r"HKCR\tapmira.pngfile\shell\open\command", "/ve", "/d",
                    f'"{win_path(APPS / "viewer.exe")}" "%1"', "/f")
        time.sleep(1.1)  # a new second, a new name
        self.send("WIN+PRTSC")
        path = self.shot_path(self.wait_log_prefix("INFO", "스크린샷 저장: "))
        deadline = time.monotonic() + 15
        while not any(argv[0].endswith("\\viewer.exe") and argv[1:] == [path] for _, argv in processes()):
            self.assertLess(time.monotonic(), deadline, processes())
            time.sleep(0.1)

    def test_5b_captures_start_at_most_once_a_second_and_never_overwrite_a_file(self):
        folder = user_dir() / "Pictures/Screenshots"
        # Files already named for every second this test may capture in: a capture must take
        # the next free name, never one of these.
        now = datetime.datetime.now()
        taken = {}
        for s in range(-2, 30):
            name = f"Screenshot_{(now + datetime.timedelta(seconds=s)):%Y%m%d_%H%M%S}.png"
            taken[name] = f"earlier {s}".encode()
            (folder / name).write_bytes(taken[name])
        before = set(p.name for p in folder.glob("*.png"))
        dropped_lines = {("INFO", "스크린샷 진행 중 — 요청 무시: screenshot_full"),
                         ("INFO", "스크린샷 1초 간격 제한 — 요청 무시")}

        def outcome(start, count):
            """The saved and dropped lines of `count` requests, once all are accounted for."""
            deadline = time.monotonic() + 30
            while True:
                lines = self.rx.log_lines()[start:]
                saved = [m for lv, m in lines if lv == "INFO" and m.startswith("스크린샷 저장: ")]
                dropped = [m for lv, m in lines if (lv, m) in dropped_lines]
                if len(saved) + len(dropped) == count:
                    self.assertFalse([m for lv, m in lines if lv == "ERROR"], lines)
                    return saved, dropped
                self.assertLess(time.monotonic(), deadline, lines)
                time.sleep(0.1)

        # Ten at once, more than a second after the last capture: one is taken.
        time.sleep(1.1)
        start = len(self.rx.log_lines())
        for _ in range(10):
            self.send("screenshot_full")
        saved, dropped = outcome(start, 10)
        self.assertEqual(len(saved), 1, dropped)

        # One request every 0.25 s: captures start at least a second apart (allowing the
        # capture threads half a second of lateness), yet go on being taken.
        time.sleep(1.1)
        start = len(self.rx.log_lines())
        first = time.monotonic()
        for _ in range(12):
            self.send("screenshot_full")
            time.sleep(0.25)
        span = time.monotonic() - 0.25 - first
        paced, _ = outcome(start, 12)
        print(f"{len(paced)} of 12 requests over {span:.2f} s captured")
        self.assertGreaterEqual(len(paced), 2)
        self.assertLessEqual(len(paced), int(span + 0.5) + 1, paced)

        new = sorted(set(p.name for p in folder.glob("*.png")) - before)
        self.assertEqual(len(new), len(saved) + len(paced))
        for name in new:
            self.assertRegex(name, r"^Screenshot_\d{8}_\d{6}_\d+\.png$")
            self.assertEqual((folder / name).read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        for name, content in taken.items():
            self.assertEqual((folder / name).read_bytes(), content, name)
        for name in taken:
            (folder / name).unlink()

    def test_6_the_launch_commands_start_their_programs(self):
        url = start_url()
        before = {pid for pid, _ in processes()}
        cases = [
            ("explorer", lambda a: a == ["explorer"]),
            # "start cmd": a new command prompt of its own, not the shell that ran the line.
            ("cmd", lambda a: a[0].lower().endswith("\\cmd.exe") and len(a) == 1),
            ("calc", lambda a: a[0].lower() in ("calc", "calc.exe") or a[0].lower().endswith("\\calc.exe")),
            ("notes", lambda a: a[0].lower() in ("notepad", "notepad.exe") or a[0].lower().endswith("\\notepad.exe")),
            # Registered under App Paths: started from there, with the start page.
            ("browser_chrome", lambda a: a == [win_path(APPS / "chrome.exe"), url]),
            # Not registered: the shell's "start msedge" finds it on the search path.
            ("browser_edge", lambda a: a[0].lower().endswith("\\msedge.exe") and a[1:] == [url]),
        ]
        started = []
        for command, matches in cases:
            with self.subTest(command):
                self.send(command)
                deadline = time.monotonic() + 20
                while True:
                    found = [(pid, argv) for pid, argv in processes() if pid not in before and matches(argv)]
                    if found:
                        started += found
                        break
                    self.assertLess(time.monotonic(), deadline, [a for p, a in processes() if p not in before])
                    time.sleep(0.1)
        # The default browser: Wine's URL handler gives the address to xdg-open.
        self.send("browser")
        deadline = time.monotonic() + 20
        while not (self.opened_urls.exists() and url in self.opened_urls.read_text().split("\n")):
            self.assertLess(time.monotonic(), deadline, "xdg-open never ran")
            time.sleep(0.1)
        self.assertFalse([m for lv, m in self.rx.log_lines() if lv == "ERROR" and m.startswith("Popen")])
        for pid, _ in started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def test_7_the_desktop_adapters_pass_their_own_tests_under_a_display(self):
        # The unit tests' Wine has no display, so these skip there; here they must run.
        for name in ["foreground_win32_test.exe", "screen_capture_win32_test.exe"]:
            with self.subTest(name):
                result = wine_output(BUILD / "tests" / name, timeout=120)
                out = result.stdout.decode("utf-8", "replace")
                self.assertEqual(result.returncode, 0, out)
                self.assertNotIn("SKIPPED", out)
                self.assertRegex(out, r"\[  PASSED  \] \d+ tests?\.")


if __name__ == "__main__":
    unittest.main(verbosity=2)
