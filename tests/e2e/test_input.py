"""Commands from the phone become real injected input: a low-level keyboard and mouse hook
in a helper program sees every event with the injected flag, in order."""
import json
import math
import queue
import re
import shutil
import subprocess
import threading
import time
import unittest

from harness import HELPERS, Phone, Receiver

VK = {"ctrl": 0x11, "shift": 0x10, "alt": 0x12, "win": 0x5B, "t": 0x54, "a": 0x41, "b": 0x42,
      "c": 0x43, "up": 0x26, "delete": 0x2E, "enter": 0x0D, "esc": 0x1B, "plus": 0xBB,
      "volumeup": 0xAF, "browserback": 0xA6, "printscreen": 0x2C, "slash": 0xBF, "f5": 0x74}
EVENT = re.compile(r"^(key|mouse) (\S+)(.*)$")


class Hook:
    """input_hook_recorder.exe, its lines parsed into dicts as they come."""

    def __init__(self):
        self.proc = subprocess.Popen(["wine", str(HELPERS / "input_hook_recorder.exe")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self.lines.get(timeout=60)
        assert ready["kind"] == "ready", ready
        self.start = (ready["x"], ready["y"])

    def _read(self):
        for raw in self.proc.stdout:
            text = raw.decode("ascii", "replace").strip()
            if text.startswith("ready"):
                fields = dict(kv.split("=") for kv in text.split()[1:])
                self.lines.put({"kind": "ready", "x": int(fields["x"]), "y": int(fields["y"])})
                continue
            m = EVENT.match(text)
            if not m:
                continue
            ev = {"kind": m.group(1), "what": m.group(2)}
            for kv in m.group(3).split():
                k, v = kv.split("=")
                ev[k] = int(v, 0)
            self.lines.put(ev)

    def collect(self, count, timeout=10.0, settle=0.3):
        """At least `count` events, then whatever else comes within `settle` seconds."""
        out = []
        deadline = time.monotonic() + timeout
        while len(out) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"only {len(out)} of {count} events: {out}")
            try:
                out.append(self.lines.get(timeout=left))
            except queue.Empty:
                continue
        while True:
            try:
                out.append(self.lines.get(timeout=settle))
            except queue.Empty:
                return out

    def close(self):
        try:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=10)
        except Exception:
            self.proc.kill()


def keys(events):
    """(down|up, vk, ext) of each key event."""
    return [(e["what"], e["vk"], e["ext"]) for e in events if e["kind"] == "key"]


def chord(*names):
    vks = [VK[n] if isinstance(n, str) else n for n in names]
    return [("down", v) for v in vks] + [("up", v) for v in reversed(vks)]


class HookedReceiver(unittest.TestCase):
    """A receiver started on a fresh data folder, the hook watching, and a phone that knows
    the PIN."""

    @classmethod
    def setUpClass(cls):
        shutil.rmtree(Receiver().data_dir, ignore_errors=True)
        cls.rx = Receiver().start()
        cls.pin = json.loads(cls.rx.file_bytes("config.json"))["pin"]
        cls.hook = Hook()
        cls.phone = Phone()

    @classmethod
    def tearDownClass(cls):
        cls.phone.close()
        cls.hook.close()
        cls.rx.kill()

    def send(self, type_, **fields):
        self.phone.send(json.dumps({"type": type_, "pin": self.pin, **fields}))


class Input(HookedReceiver):
    def run_command(self, count, type_, **fields):
        self.send(type_, **fields)
        events = self.hook.collect(count)
        for e in events:
            self.assertEqual(e["injected"], 1, e)
        return events

    def assert_keys(self, events, expected):
        self.assertEqual([(w, vk) for w, vk, _ in keys(events)], expected)

    def test_a_chord_goes_down_in_order_and_up_in_reverse_with_its_spacing(self):
        events = self.run_command(6, "Ctrl + Shift + T")
        self.assert_keys(events, chord("ctrl", "shift", "t"))
        times = [e["t"] for e in events]
        for a, b in zip(times, times[1:]):
            self.assertGreaterEqual(b - a, 25, times)
        # Both codes are sent: the scan code of T is the layout's.
        self.assertEqual(events[2]["scan"], 0x14)

    def test_single_keys_and_their_extended_flag(self):
        cases = [
            ("a", [("down", VK["a"], 0), ("up", VK["a"], 0)]),
            ("up", [("down", VK["up"], 1), ("up", VK["up"], 1)]),
            ("forward_delete", [("down", VK["delete"], 1), ("up", VK["delete"], 1)]),
            ("return", [("down", VK["enter"], 0), ("up", VK["enter"], 0)]),
            ("VOL_UP", [("down", VK["volumeup"], 1), ("up", VK["volumeup"], 1)]),
            ("go_back", [("down", VK["browserback"], 1), ("up", VK["browserback"], 1)]),
            ("win", [("down", VK["win"], 1), ("up", VK["win"], 1)]),
            (5, [("down", 0x35, 0), ("up", 0x35, 0)]),
        ]
        for type_, expected in cases:
            with self.subTest(type_):
                events = self.run_command(2, type_)
                self.assertEqual(keys(events), expected)
                self.assertGreaterEqual(events[1]["t"] - events[0]["t"], 15)

    def test_table_chords_and_typed_characters(self):
        cases = [
            ("zoom_in", chord("ctrl", "plus")),
            ("taskmgr", chord("ctrl", "shift", "esc")),
            ("cmd+c", chord("win", "c")),
            ("ctrl+/", chord("ctrl", "slash")),
            ("ctrl+hello+c", chord("ctrl", "c")),  # the unknown part is skipped
        ]
        for type_, expected in cases:
            with self.subTest(type_):
                self.assert_keys(self.run_command(len(expected), type_), expected)
        self.rx.wait_log("DEBUG", "알 수 없는 키 이름 무시: hello")

    def test_windows_and_print_screen_run_the_timed_sequence(self):
        events = self.run_command(4, "cmd + prtsc")
        self.assert_keys(events, chord("win", "printscreen"))
        t = [e["t"] for e in events]
        self.assertGreaterEqual(t[1] - t[0], 45, t)
        self.assertGreaterEqual(t[3] - t[2], 45, t)

    def test_wheel_amounts_and_direction(self):
        for dy, delta in [(5, 15), (-40, -120), (-2, -6)]:
            with self.subTest(dy=dy):
                events = self.run_command(1, "scroll", dy=dy)
                self.assertEqual([(e["what"], e.get("delta")) for e in events], [("wheel", delta)])

    def test_clicks_at_the_pointer(self):
        for type_, expected in [("click", ["ldown", "lup"]), ("right_click", ["rdown", "rup"])]:
            with self.subTest(type_):
                events = self.run_command(2, type_)
                self.assertEqual([e["what"] for e in events], expected)
                self.assertEqual(events[0]["x"], events[1]["x"])

    def test_moves_are_exact_pixels_from_where_the_pointer_is(self):
        # Where the pointer is now: move by (1, 1) and read where it landed.
        first = self.run_command(1, "move", dx=1, dy=1)[0]
        x, y = first["x"], first["y"]
        rx = ry = 0.5  # the remainder that move left (1.5 -> 1)
        for dx, dy in [(10, -4), (1, 0), (1, 0), (-3, 2), (40, 30), (-7, -7)]:
            with self.subTest(dx=dx, dy=dy):
                ex, ey = rx + dx * 1.5, ry + dy * 1.5
                wx, wy = math.trunc(ex), math.trunc(ey)
                rx, ry = ex - wx, ey - wy
                x, y = x + wx, y + wy
                events = self.run_command(1, "move", dx=dx, dy=dy)
                self.assertEqual([(e["what"], e["x"], e["y"]) for e in events], [("move", x, y)])

    def test_tasks_from_quick_commands_keep_their_order(self):
        for t in ["a", "b", "c"]:
            self.send(t)
        self.assert_keys(self.hook.collect(6), [("down", VK["a"]), ("up", VK["a"]), ("down", VK["b"]),
                                                ("up", VK["b"]), ("down", VK["c"]), ("up", VK["c"])])

    def test_what_gives_no_input_is_logged(self):
        self.send("volume_up")
        self.rx.wait_log("DEBUG", "처리되지 않은 명령: volume_up")
        self.send("move", dx="abc")
        deadline = time.monotonic() + 10
        while not any(l == "ERROR" and m.startswith("handle_command 오류 [move]: ")
                      for l, m in self.rx.log_lines()):
            self.assertLess(time.monotonic(), deadline, "no handle_command line")
            time.sleep(0.05)
        self.send("f5")  # the next command is served normally
        self.assert_keys(self.hook.collect(2), [("down", VK["f5"]), ("up", VK["f5"])])

    def test_a_flood_of_key_names_is_refused_and_the_next_command_is_not_held_up(self):
        # One datagram of 32,000 key names: refused whole, nothing goes down.
        self.send("shift" + "+a" * 31_999)
        self.rx.wait_log("WARNING", "조합키가 너무 많음: 32000개 (최대 16개) — 무시")
        self.assert_keys(self.run_command(2, "f5"), [("down", VK["f5"]), ("up", VK["f5"])])

    def test_a_line_break_in_a_value_cannot_forge_a_log_line(self):
        self.send("x\r\n[2026-01-01 00:00:00] CRITICAL 서버 정상 종료")
        # log_lines() checks every line's layout: a forged one would stand on its own.
        self.rx.wait_log("DEBUG", "처리되지 않은 명령: x\\r\\n[2026-01-01 00:00:00] critical 서버 정상 종료")


if __name__ == "__main__":
    unittest.main(verbosity=2)
