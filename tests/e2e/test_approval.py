"""Only devices the person at the PC has let in: a new phone asks first, whatever it sends.

Hosts of this test's own stand for the devices, each a network namespace joined by a veth pair
to a bridge on the receiver's side, all on one LAN, 192.0.2.0/24 (the PC is 192.0.2.1):
- the phone, 02:00:5E:10:00:0A, at 192.0.2.23 and then 192.0.2.24;
- a stranger, 02:00:5E:10:00:0B, which takes the phone's old address;
- a host at 192.0.2.50 that is a second phone and sends, from 198.51.100.0/24 and
  203.0.113.0/24 routed through it, the forged newcomers.
Sockets are opened inside each namespace by a thread that enters it, so the test's own process
sends as every device. The receiver runs with its data folder as a first start leaves it:
asking is on.
"""
import ctypes
import json
import os
import pathlib
import queue
import shutil
import socket
import statistics
import subprocess
import threading
import time
import unittest

from harness import BUILD, VERSION, Receiver, boxwatch, read_box
from peer_tools import stop_all, wait_until
from test_input import Hook
from tray_tools import ASK_NEW_DEVICES_ROW, FORGET_DEVICES_ROW, TrayIcon, balloons, screenshot, wait_balloon, \
    wait_balloons_gone

ARTEFACTS = BUILD / "e2e-artifacts" / "approval"
NOT_FOUND = "휴대폰이 이 PC를 찾을 수 없습니다"
PIN = "246810"
PC = "192.0.2.1"
PHONE_MAC, STRANGER_MAC, SECOND_MAC = "02:00:5e:10:00:0a", "02:00:5e:10:00:0b", "02:00:5e:10:00:0c"
TITLE = "Tapmira — 새 기기 연결"
OFF_TITLE = "Tapmira — 새 기기 연결 확인 끄기"
FORGET_TITLE = "Tapmira — 허용한 기기 지우기"
IDYES, IDNO = 6, 7
# Newcomers of the chord test, the flood's first one, and the one that comes after a No.
AIMED = [f"198.51.100.{i}" for i in range(199, 204)]
FLOOD_FIRST, LATE = "203.0.113.254", "198.51.100.250"
FORGED = [a for a in [f"198.51.100.{i}" for i in range(256)] + [f"203.0.113.{i}" for i in range(256)]
          if a not in AIMED + [FLOOD_FIRST, LATE]]

_libc = ctypes.CDLL("libc.so.6", use_errno=True)
CLONE_NEWNET = 0x40000000


def ip(*args):
    subprocess.run(["ip", *map(str, args)], check=True)


def windows_mac(mac):
    return mac.upper().replace(":", "-")


def question(address, mac=None):
    hw = f"하드웨어 주소: {windows_mac(mac)}\n" if mac else ""
    return f"📱 {address} 에서 이 PC를 조작하려고 합니다.\n{hw}허용하시겠습니까?"


def shot(name):
    ARTEFACTS.mkdir(parents=True, exist_ok=True)
    screenshot(ARTEFACTS / f"{name}.png")


def box_on_screen(title):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], capture_output=True,
                          text=True).stdout.split()


class Host:
    """A device: a network namespace on the LAN bridge."""

    count = 0

    def __init__(self, mac, address):
        own = os.readlink("/proc/self/ns/net")
        self.proc = subprocess.Popen(["unshare", "--net", "sleep", "900"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.readlink(f"/proc/{self.proc.pid}/ns/net") != own, 10, "the host's namespace")
        Host.count += 1
        pc_side = f"dev{Host.count}"
        ip("link", "add", pc_side, "type", "veth", "peer", "name", "eth0", "netns", self.proc.pid)
        ip("link", "set", pc_side, "master", "lan0", "up")
        self.ip("link", "set", "lo", "up")
        self.ip("link", "set", "eth0", "address", mac)
        self.ip("addr", "add", f"{address}/24", "dev", "eth0")
        self.ip("link", "set", "eth0", "up")

    def ip(self, *args):
        subprocess.run(["nsenter", "-t", str(self.proc.pid), "-n", "ip", *map(str, args)], check=True)

    def socket(self, address):
        """A UDP socket of this host, bound to `address`."""
        made = {}

        def inside():
            with open(f"/proc/{self.proc.pid}/ns/net") as ns:
                if _libc.setns(ns.fileno(), CLONE_NEWNET) != 0:
                    made["error"] = os.strerror(ctypes.get_errno())
                    return
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((address, 0))
            made["socket"] = s

        t = threading.Thread(target=inside)
        t.start()
        t.join()
        if "error" in made:
            raise AssertionError(f"setns: {made['error']}")
        return made["socket"]

    def close(self):
        stop_all([self.proc])


class Device:
    """What one host sends from one address, as the phone app does."""

    def __init__(self, host, address):
        self.address = address
        self.sock = host.socket(address)

    def send(self, type_, **fields):
        self.sock.sendto(json.dumps({"type": type_, "pin": PIN, **fields}).encode(), (PC, 3000))

    def recv(self, timeout):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recvfrom(65535)[0]
        except socket.timeout:
            return None

    def fetch(self, timeout=1.0):
        """The layout reply, or None."""
        self.send("fetch_shortcuts")
        reply = self.recv(timeout)
        return json.loads(reply) if reply else None

    def ping(self, timeout=1.0):
        """The round trip in seconds; None without an answer."""
        start = time.perf_counter()
        self.sock.sendto(b'{"type":"ping"}', (PC, 3000))
        while True:
            reply = self.recv(timeout)
            if reply is None:
                return None
            if reply == b"pong":
                return time.perf_counter() - start

    def close(self):
        self.sock.close()


class NewDevices(unittest.TestCase):
    """One receiver for the class; the tests run in the order of their numbers."""

    @classmethod
    def setUpClass(cls):
        ip("link", "add", "lan0", "type", "bridge")
        ip("addr", "add", f"{PC}/24", "dev", "lan0")
        ip("link", "set", "lan0", "up")
        cls.phone_host = Host(PHONE_MAC, "192.0.2.23")
        cls.stranger_host = Host(STRANGER_MAC, "192.0.2.99")
        cls.second_host = Host(SECOND_MAC, "192.0.2.50")
        for h in (cls.phone_host, cls.stranger_host, cls.second_host):
            cls.addClassCleanup(h.close)
        # The forged newcomers' networks, routed through the second host, which owns them all.
        for net in ("198.51.100.0/24", "203.0.113.0/24"):
            ip("route", "add", net, "via", "192.0.2.50")
            cls.second_host.ip("route", "add", "local", net, "dev", "lo")
        cls.rx = Receiver(asks=True)
        shutil.rmtree(cls.rx.data_dir, ignore_errors=True)
        cls.rx.data_dir.mkdir(parents=True)
        (cls.rx.data_dir / "config.json").write_bytes(
            json.dumps({"pin": PIN, "version": VERSION}, indent=2).replace("\n", "\r\n").encode())
        cls.rx.start()
        cls.addClassCleanup(cls.rx.kill)
        cls.icon = TrayIcon.find()
        cls.phone = Device(cls.phone_host, "192.0.2.23")
        cls.addClassCleanup(lambda: cls.phone.close())

    def lines_since(self, count):
        return self.rx.log_lines()[count:]

    def asked(self, watcher):
        """The box's text and report, once it is on screen."""
        text, report = read_box(watcher)
        wait_until(lambda: box_on_screen(TITLE), 20, "the box on screen")
        return text, report

    def test_1_a_new_phone_asks_first_and_its_balloon_follows_the_yes_for_a_move_and_a_fetch(self):
        # Wine calls every network public: that balloon, due some seconds after the networks
        # were set up, would otherwise replace the phone's at once.
        self.rx.wait_log("WARNING", f"공용 네트워크 192.0.2.1: {NOT_FOUND} — 네트워크 프로필을 '개인'으로 바꾸세요",
                         timeout=30)
        wait_balloons_gone(coming=5, timeout=30)
        before = len(self.rx.log_lines())
        watcher = boxwatch(TITLE, button=0)
        self.phone.send("move", dx=5, dy=5)
        text, report = self.asked(watcher)
        self.assertEqual(text, question("192.0.2.23", PHONE_MAC))
        self.assertIn("OK:0 YES:1 NO:1", report)
        self.assertIn(f"TOPMOST:1 DEFAULT:{IDNO} FOCUS:{IDNO} COUNT:1", report)
        time.sleep(0.5)
        shot("new-device-box")
        # Its requests while the box is open do nothing and are not kept for after a Yes.
        self.assertIsNone(self.phone.fetch(timeout=0.5))
        self.assertIsNotNone(self.phone.ping())
        time.sleep(3)  # a balloon would be drawn by now
        self.assertEqual([m for _, m in self.lines_since(before) if m.startswith("📱")], [])

        read_box(boxwatch(TITLE, button=IDYES))
        self.rx.wait_log("INFO", f"새 기기 허용: 192.0.2.23 ({windows_mac(PHONE_MAC)})")
        earlier = balloons()
        self.phone.send("move", dx=5, dy=5)
        self.rx.wait_log("INFO", "📱 192.0.2.23 에서 연결됨")
        wait_balloon(other_than=earlier)
        time.sleep(1.0)
        shot("balloon-after-yes")
        self.assertIsNotNone(self.phone.fetch())
        lines = [m for _, m in self.lines_since(before)]
        self.assertLess(lines.index(f"새 기기 허용: 192.0.2.23 ({windows_mac(PHONE_MAC)})"),
                        lines.index("📱 192.0.2.23 에서 연결됨"))

        # A second phone whose first request is a layout fetch: the same, balloon after the Yes.
        second = Device(self.second_host, "192.0.2.50")
        watcher = boxwatch(TITLE, button=IDYES)
        self.assertIsNone(second.fetch(timeout=0.5))
        self.assertEqual(read_box(watcher)[0], question("192.0.2.50", SECOND_MAC))
        self.rx.wait_log("INFO", f"새 기기 허용: 192.0.2.50 ({windows_mac(SECOND_MAC)})")
        self.assertNotIn(("INFO", "📱 192.0.2.50 에서 연결됨"), self.rx.log_lines())
        self.assertEqual(second.fetch()["type"], "shortcuts_sync")
        self.rx.wait_log("INFO", "📱 192.0.2.50 에서 연결됨")
        second.close()

    def test_2_the_phone_with_a_new_address_on_the_same_link_is_still_let_in(self):
        before = len(self.rx.log_lines())
        self.phone.close()
        self.phone_host.ip("addr", "del", "192.0.2.23/24", "dev", "eth0")
        self.phone_host.ip("addr", "add", "192.0.2.24/24", "dev", "eth0")
        type(self).phone = Device(self.phone_host, "192.0.2.24")
        # The PC has not heard of the new address: the first request may be dropped while the
        # receiver asks the network who it is, never a box.
        replies = [self.phone.fetch(timeout=1.0) for _ in range(3)]
        self.assertIsNotNone(replies[-1])
        self.assertIsNotNone(replies[1])
        lines = [m for _, m in self.lines_since(before)]
        self.assertFalse([m for m in lines if m.startswith("새 기기")], lines)
        self.assertEqual(box_on_screen(TITLE), [])

    def test_3_an_allowed_phones_chord_and_click_at_yes_as_a_box_opens_never_answer_it(self):
        # Where the Yes button of such a box is: the pointer waits there for the phone's clicks.
        aim = Device(self.second_host, AIMED[0])
        watcher = boxwatch(TITLE, button=IDYES)
        aim.send("move", dx=1, dy=1)
        _, report = read_box(watcher)
        aim.close()
        left, top, right, bottom = [int(v) for v in report.split("YES_RECT:")[1].split()[:4]]
        wait_until(lambda: not box_on_screen(TITLE), 10, "the box to close")
        subprocess.run(["xdotool", "mousemove", str((left + right) // 2), str((top + bottom) // 2)], check=True)
        chord = " + ".join(["alt"] + ["f13"] * 14 + ["y"])
        for n, gap in enumerate((0.0, 0.05, 0.15, 0.3)):
            with self.subTest(gap=gap):
                newcomer = Device(self.second_host, AIMED[1 + n])
                self.phone.send(chord)
                self.phone.send("click")
                time.sleep(gap)
                watcher = boxwatch(TITLE, button=0)
                newcomer.send("move", dx=1, dy=1)
                self.assertEqual(read_box(watcher)[0], question(AIMED[1 + n]))
                self.phone.send("click")
                self.phone.send("y")
                time.sleep(1.5)  # longer than the chord would take
                _, report = read_box(boxwatch(TITLE, button=0))
                self.assertIn("COUNT:1", report)
                self.assertNotIn(("INFO", f"새 기기 허용: {AIMED[1 + n]}"), self.rx.log_lines())
                # Closed by the person (a Yes here, so that the next box need not wait 30 s).
                read_box(boxwatch(TITLE, button=IDYES))
                self.rx.wait_log("INFO", f"새 기기 허용: {AIMED[1 + n]}")
                newcomer.close()
                wait_until(lambda: not box_on_screen(TITLE), 10, "the box to close")

    def test_4_a_flood_of_forged_newcomers_opens_one_box_while_the_phone_is_served(self):
        before = len(self.rx.log_lines())
        first = Device(self.second_host, FLOOD_FIRST)
        watcher = boxwatch(TITLE, button=0)
        first.send("move", dx=1, dy=1)
        read_box(watcher)
        senders = [Device(self.second_host, a) for a in FORGED]
        flood = [d for d in senders for _ in range(2)]
        rtts, lost = [], 0
        started = time.monotonic()
        for i in range(0, len(flood), 32):
            for d in flood[i:i + 32]:
                d.send("move" if i % 64 else "fetch_shortcuts", dx=1, dy=1)
            rtt = self.phone.ping(timeout=1.0)
            if rtt is None:
                lost += 1
            else:
                rtts.append(rtt)
        took = time.monotonic() - started
        self.assertIsNotNone(self.phone.fetch())
        for d in senders:
            d.close()
        _, report = read_box(boxwatch(TITLE, button=0))
        self.assertIn("COUNT:1", report)
        shot("flood-one-box")
        rtts_ms = sorted(r * 1000 for r in rtts)
        print(f"\n{len(flood)} requests from {len(senders)} forged newcomers in {took:.2f} s; {len(rtts)} pings "
              f"({lost} lost): median {statistics.median(rtts_ms):.2f} ms, max {rtts_ms[-1]:.2f} ms")
        self.assertEqual(lost, 0)
        # The median, as the ping goal is measured: one slow ping on a loaded machine is the
        # machine's, a slow receive loop makes them all slow.
        self.assertLess(statistics.median(rtts_ms), 20.0)
        lines = [m for _, m in self.lines_since(before)]
        self.assertEqual([m for m in lines if m.startswith("새 기기 연결 확인 창")], [f"새 기기 연결 확인 창: {FLOOD_FIRST}"])
        self.assertEqual([m for m in lines if m.startswith("새 기기 확인 중")],
                         [f"새 기기 확인 중({FLOOD_FIRST}) — 다른 새 기기 요청 무시: 198.51.100.0"])
        # A Yes, so that the next box need not wait 30 s.
        read_box(boxwatch(TITLE, button=IDYES))
        self.rx.wait_log("INFO", f"새 기기 허용: {FLOOD_FIRST}")
        first.close()

    def test_5_another_device_on_the_old_address_is_asked_and_after_no_does_nothing(self):
        hook = Hook()
        self.addCleanup(hook.close)
        self.stranger_host.ip("addr", "del", "192.0.2.99/24", "dev", "eth0")
        self.stranger_host.ip("addr", "add", "192.0.2.23/24", "dev", "eth0")
        stranger = Device(self.stranger_host, "192.0.2.23")
        self.addCleanup(stranger.close)
        watcher = boxwatch(TITLE, button=IDNO)
        stranger.send("move", dx=40, dy=25)
        self.assertEqual(read_box(watcher)[0], question("192.0.2.23", STRANGER_MAC))
        self.rx.wait_log("INFO", f"새 기기 거부: 192.0.2.23 ({windows_mac(STRANGER_MAC)})")
        time.sleep(0.5)
        while not hook.lines.empty():
            hook.lines.get()
        before_db = self.phone.fetch()
        # Commands and layout requests do nothing; ping still answers.
        stranger.send("move", dx=40, dy=25)
        stranger.send("click")
        stranger.send("enter")
        stranger.send("Ctrl + Shift + T")
        stranger.send("sync_shortcuts", user=["stranger"])
        self.assertIsNone(stranger.fetch(timeout=0.5))
        self.assertIsNotNone(stranger.ping())
        time.sleep(1.0)
        injected = []
        while not hook.lines.empty():
            e = hook.lines.get()
            if e.get("injected") == 1:
                injected.append(e)
        self.assertEqual(injected, [])
        self.assertEqual(self.phone.fetch(), before_db)
        self.assertEqual(box_on_screen(TITLE), [])
        # After a No the next newcomer waits its turn: no box within 30 s.
        late = Device(self.second_host, LATE)
        late.send("move", dx=1, dy=1)
        self.rx.wait_log("WARNING", f"새 기기 확인 창은 거부 뒤 30초에 한 번 — 새 기기 요청 무시: {LATE}")
        late.close()
        self.assertEqual(box_on_screen(TITLE), [])
        # The allowed phone's input still goes through.
        self.phone.send("f24")
        self.assertEqual([e["what"] for e in hook.collect(2) if e["kind"] == "key"], ["down", "up"])

    def test_6_a_restart_keeps_the_allowed_phone_and_the_log_sums_the_flood_up(self):
        self.assertEqual(self.rx.close_window(), 0)
        messages = [m for _, m in self.rx.log_lines()]
        # Every request of the flood but the first one written, summed up at the stop.
        self.assertIn(f"새 기기 요청 무시 [{FLOOD_FIRST}]: 60초 동안 같은 줄 {2 * len(FORGED) - 1}개 생략", messages)
        before = len(messages)
        saved = json.loads(self.rx.file_bytes("allowed_devices.json"))
        self.assertTrue(saved["ask_new_devices"])
        hardware = [d.get("hardware_address") for d in saved["devices"]]
        self.assertIn(windows_mac(PHONE_MAC), hardware)
        self.assertNotIn(windows_mac(STRANGER_MAC), hardware)
        self.rx.start()
        type(self).icon = TrayIcon.find()
        self.assertIn(("INFO", "새 기기 연결 시 확인: 켜짐 (허용한 기기 8대)"), self.lines_since(before))
        self.assertIsNotNone(self.phone.fetch(timeout=2.0))
        self.assertFalse([m for _, m in self.lines_since(before) if m.startswith("새 기기 연결 확인 창")])

    def test_7_the_tray_turns_asking_off_after_a_warning_and_forgets_the_devices(self):
        wait_balloons_gone(coming=3)
        menu = self.icon.open_menu()
        wait_until(lambda: menu.item_looks_checked(ASK_NEW_DEVICES_ROW), 10, "the check mark")
        shot("menu")
        # Off asks first; No keeps it on.
        watcher = boxwatch(OFF_TITLE, button=0)
        menu.pick(ASK_NEW_DEVICES_ROW)
        text, report = read_box(watcher)
        self.assertTrue(text.startswith("새 기기 연결 확인을 끄시겠습니까?"), text)
        self.assertIn(f"TOPMOST:1 DEFAULT:{IDNO} FOCUS:{IDNO} COUNT:1", report)
        wait_until(lambda: box_on_screen(OFF_TITLE), 20, "the warning on screen")
        time.sleep(0.5)
        shot("asking-off-warning")
        read_box(boxwatch(OFF_TITLE, button=IDNO))
        self.rx.wait_log("INFO", "새 기기 연결 확인 끄기 — 사용자가 취소")
        # Yes: off, and a newcomer acts at once.
        watcher = boxwatch(OFF_TITLE, button=IDYES)
        self.icon.open_menu().pick(ASK_NEW_DEVICES_ROW)
        read_box(watcher)
        self.rx.wait_log("INFO", "새 기기 연결 확인 끔")
        menu = self.icon.open_menu()
        self.assertFalse(menu.item_looks_checked(ASK_NEW_DEVICES_ROW))
        shot("menu-asking-off")
        menu.close()
        stranger = Device(self.stranger_host, "192.0.2.23")
        self.assertIsNotNone(stranger.fetch())
        stranger.close()
        # On again, without a question.
        self.icon.open_menu().pick(ASK_NEW_DEVICES_ROW)
        self.rx.wait_log("INFO", "새 기기 연결 확인 켬")
        # Forgetting asks first, then the phone is asked about again.
        confirm = boxwatch(FORGET_TITLE, button=IDYES)
        done = boxwatch("Tapmira", button=1)
        self.icon.open_menu().pick(FORGET_DEVICES_ROW)
        self.assertTrue(read_box(confirm)[0].startswith("허용한 기기 8대를 모두 지우시겠습니까?"))
        self.assertEqual(read_box(done)[0], "허용한 기기 8대를 지웠습니다.")
        watcher = boxwatch(TITLE, button=IDNO)
        self.assertIsNone(self.phone.fetch(timeout=0.5))
        self.assertEqual(read_box(watcher)[0], question("192.0.2.24", PHONE_MAC))


if __name__ == "__main__":
    unittest.main(verbosity=2)
