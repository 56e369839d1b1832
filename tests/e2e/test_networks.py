"""The receiver on a PC with several networks, and on one whose network changes while it runs.

Hosts of this test's own stand for the phones: each a network namespace joined to the
receiver's by a veth pair, with python3-zeroconf browsing there and sending "scan" from there
(tests/support/mdns_peer.py). The addresses are this test's own; nothing else is attached, so
no datagram leaves the machine.

- A "LAN" and a "VPN" with the default route on the VPN: each side's "scan" and mDNS get that
  side's own address; the server box lists the default route's address first, each with its
  network's category. Wine calls every network Public: each is told of in the log and a
  balloon, and a click on the balloon opens the adapter's Settings page.
- Started with loopback alone, then a LAN comes up, its address changes, it goes down and comes
  back, it is removed and made anew: found within 5 s each time, never at an old address.
- The idle cost: CPU time and thread wake-ups over 60 s while nothing changes: none at all but
  the interface watch's re-scan, which Wine (no change notifications) needs every 2 s.
"""
import json
import os
import pathlib
import queue
import shutil
import socket
import subprocess
import threading
import time
import unittest

from harness import BUILD, HELPERS, VERSION, Phone, Receiver, boxwatch, read_box, win_path, wine_output
from peer_tools import host_label, stop_all, wait_until
from tray_tools import TrayIcon, balloons, geometry, screenshot, wait_balloon, wait_balloons_gone

TYPE = "_tapmira._udp.local."
AGENT = pathlib.Path(__file__).resolve().parent.parent / "support" / "mdns_peer.py"
ARTEFACTS = BUILD / "e2e-artifacts" / "networks"
LABEL = host_label(socket.gethostname())
NAME = f"{LABEL}.{TYPE}"


def ip(*args):
    subprocess.run(["ip", *args], check=True)


class Host:
    """A host of the test's own: a network namespace, reached through veth pairs."""

    def __init__(self):
        own = os.readlink("/proc/self/ns/net")
        self.proc = subprocess.Popen(["unshare", "--net", "sleep", "900"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.readlink(f"/proc/{self.proc.pid}/ns/net") != own, 10, "the host's namespace")
        self.ip("link", "set", "lo", "up")
        self.agents = []

    def cmd(self, *args):
        return ["nsenter", "-t", str(self.proc.pid), "-n", *map(str, args)]

    def ip(self, *args):
        subprocess.run(self.cmd("ip", *args), check=True)

    def attach(self, pc_if, pc_ip, peer_ip, pc_up=True):
        """A veth pair: `pc_if` on the receiver's side, "p" + `pc_if` here; /24 networks."""
        peer_if = "p" + pc_if
        ip("link", "add", pc_if, "type", "veth", "peer", "name", peer_if, "netns", str(self.proc.pid))
        self.ip("addr", "add", peer_ip + "/24", "dev", peer_if)
        self.ip("link", "set", peer_if, "multicast", "on", "up")
        self.ip("route", "add", "224.0.0.0/4", "dev", peer_if)
        ip("link", "set", pc_if, "multicast", "on")
        if pc_up:
            bring_up(pc_if, pc_ip)

    def agent(self, own_ip):
        a = Agent(self, own_ip)
        self.agents.append(a)
        return a

    def close(self):
        for a in self.agents:
            a.close()
        stop_all([self.proc])


def bring_up(pc_if, pc_ip):
    ip("addr", "add", pc_ip + "/24", "dev", pc_if)
    ip("link", "set", pc_if, "up")
    return time.monotonic()


class Agent:
    """mdns_peer.py on a host: browsing from its start."""

    def __init__(self, host, own_ip):
        self.p = subprocess.Popen(host.cmd("/usr/bin/python3", AGENT, own_ip), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        assert self._next(20) == "ready"

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(json.loads(line))

    def _next(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the peer agent did not answer") from None

    def ask(self, *words, timeout=20):
        self.p.stdin.write(" ".join(words) + "\n")
        self.p.stdin.flush()
        return self._next(timeout)

    def added_at(self, since, timeout=15):
        """When the browser first saw the receiver's instance added after `since`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for at, change, name in self.ask("events"):
                if change == "Added" and name == NAME and at >= since:
                    return at
            time.sleep(0.1)
        raise AssertionError(f"{NAME} not found; events {self.ask('events')}")

    def resolves_to(self, addresses, within):
        """Waits until a resolve gives exactly `addresses`; returns the seconds it took."""
        start = time.monotonic()
        got = None
        while time.monotonic() - start < within:
            got = self.ask("resolve", NAME)
            if got and got["addresses"] == addresses:
                return time.monotonic() - start
            time.sleep(0.25)
        raise AssertionError(f"resolved {got}, not {addresses}, within {within} s")

    def close(self):
        if self.p.poll() is None:
            try:
                self.ask("quit", timeout=10)
            except (AssertionError, BrokenPipeError):
                pass
        stop_all([self.p])


PUBLIC = "(공용 — 휴대폰 차단됨)"
TRAY_CALLBACK = 0x8000 + 0x301  # WM_APP + 0x301: the icon's callback message


def icon_id(name="tapmira"):
    """The number the receiver gives its icon, made from the icon's name."""
    h = 2166136261
    for c in name.encode():
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return (h & 0xFFFF) or 1


def public_line(address):
    return ("WARNING", f"공용 네트워크 {address}: 휴대폰이 이 PC를 찾을 수 없습니다 — 네트워크 프로필을 '개인'으로 바꾸세요")


def settings_opener():
    """Windows opens ms-settings: links in Settings; in this prefix a recorder takes them.
    Returns the file it writes each command line to."""
    tool = pathlib.Path(os.environ["TAPMIRA_E2E_WORK"]) / "settings_recorder.exe"
    shutil.copyfile(HELPERS / "cmd_recorder.exe", tool)
    wine_output("reg", "add", r"HKCR\ms-settings", "/ve", "/d", "URL:ms-settings", "/f")
    wine_output("reg", "add", r"HKCR\ms-settings", "/v", "URL Protocol", "/d", "", "/f")
    wine_output("reg", "add", r"HKCR\ms-settings\shell\open\command", "/ve", "/d", f'"{win_path(tool)}" "%1"', "/f")
    return pathlib.Path(str(tool) + ".calls.txt")


def wait_screen_free_of_balloons(quiet_for=4.0, timeout=40):
    """Wine shows queued balloons one after another, ten seconds each."""
    deadline = time.monotonic() + timeout
    free_since = time.monotonic()
    while time.monotonic() - free_since < quiet_for:
        assert time.monotonic() < deadline, "balloons kept coming"
        if balloons():
            free_since = time.monotonic()
        time.sleep(0.2)


def discovery(address, pin):
    return f"device_info:{socket.gethostname()}|{address}|win|{pin}|{VERSION}"


def pin_of(rx):
    return json.loads(rx.file_bytes("config.json"))["pin"]


class LanAndVpn(unittest.TestCase):
    """10.61.0.0/24 is the LAN (the phone's Wi-Fi), 10.62.0.0/24 a VPN holding the default route."""

    @classmethod
    def setUpClass(cls):
        cls.lan, cls.vpn = Host(), Host()
        cls.addClassCleanup(cls.lan.close)
        cls.addClassCleanup(cls.vpn.close)
        cls.lan.attach("lan0", "10.61.0.1", "10.61.0.2")
        cls.vpn.attach("vpn0", "10.62.0.1", "10.62.0.2")
        ip("route", "add", "default", "via", "10.62.0.2", "dev", "vpn0")
        cls.rx = Receiver().start()
        cls.addClassCleanup(cls.rx.kill)
        cls.pin = pin_of(cls.rx)
        cls.lan_phone, cls.vpn_phone = cls.lan.agent("10.61.0.2"), cls.vpn.agent("10.62.0.2")
        cls.opened = settings_opener()

    def test_1_scan_from_each_side_gets_that_sides_address(self):
        self.assertEqual(self.lan_phone.ask("scan", "10.61.0.1"), discovery("10.61.0.1", self.pin))
        self.assertEqual(self.vpn_phone.ask("scan", "10.62.0.1"), discovery("10.62.0.1", self.pin))
        # A phone that asks the whole LAN at once.
        self.assertEqual(self.lan_phone.ask("scan", "10.61.0.255"), discovery("10.61.0.1", self.pin))
        local = Phone()
        self.assertEqual(local.ask("scan").decode(), discovery("127.0.0.1", self.pin))
        local.close()

    def test_2_zeroconf_on_each_side_resolves_that_sides_address(self):
        self.rx.wait_log("INFO", f"[mDNS] _tapmira._udp 광고 시작 ({LABEL}:3000)")
        for phone, mine in ((self.lan_phone, "10.61.0.1"), (self.vpn_phone, "10.62.0.1")):
            phone.added_at(0)
            phone.resolves_to([mine], within=10)
            got = phone.ask("resolve", NAME)
            self.assertEqual((got["port"], got["server"]), (3000, f"{LABEL}.local."))
            # Asked for the host's address, each side hears of its own only, never of loopback.
            self.assertEqual(phone.ask("host_a", f"{LABEL}.local."), [mine])

    def test_3_server_box_lists_the_default_routes_address_first(self):
        # Wine draws the public networks' balloons over the icon, where they take the click.
        wait_balloons_gone(timeout=30)
        watcher = boxwatch("Tapmira Server Info", button=1)
        TrayIcon.find().left_click()
        text, _ = read_box(watcher)
        self.assertEqual(text, f"[IP Address]\n10.62.0.1 {PUBLIC}\n10.61.0.1 {PUBLIC}\n\n[PIN Code]\n"
                               f"{self.pin}\n\n[UDP Port]\n3000\n\n[Version]\n{VERSION}")

    def test_3a_server_box_screenshot(self):
        watcher = boxwatch("Tapmira Server Info", timeout_ms=30000, button=1)
        TrayIcon.find().left_click()
        wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tapmira Server Info$"],
                                          capture_output=True, text=True).stdout.strip(), 20, "the box on screen")
        time.sleep(1.0)
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        screenshot(ARTEFACTS / "server-info-two-networks.png")
        read_box(watcher)

    def test_0_a_public_network_is_a_balloon_whose_click_opens_the_adapters_settings(self):
        for address in ("10.61.0.1", "10.62.0.1"):
            self.rx.wait_log(*public_line(address), timeout=30)
        # The rules cannot be read under Wine: that decides nothing on a Public network.
        self.assertTrue(any(m.startswith("방화벽 규칙 확인 불가(판단 보류): ") for _, m in self.rx.log_lines()))
        subprocess.run(["xdotool", "mousemove", "640", "400"], check=True)  # no tooltip at the icon
        window = wait_balloon(timeout=30)
        time.sleep(1.0)
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        x, y, w, h = geometry(window)
        screenshot(ARTEFACTS / "balloon-public-network.png")
        subprocess.run(["convert", str(ARTEFACTS / "balloon-public-network.png"), "-crop",
                        f"{w + 20}x{h + 40}+0+0", "+repage", str(ARTEFACTS / "balloon-public-network-crop.png")],
                       check=True)
        # Wine's tray tells a program nothing of a click on its balloon: the shell's word comes
        # from outside, as Windows sends it.
        self.assertEqual(wine_output(HELPERS / "traytool.exe", "balloon-click", "TapmiraReceiverWindow",
                                     hex(TRAY_CALLBACK), icon_id()).returncode, 0)
        # veth pairs are Ethernet to Wine: the Ethernet page, where the profile is set.
        wait_until(lambda: self.opened.exists() and "ms-settings:network-ethernet" in self.opened.read_text(), 15,
                   "the Settings page opened")
        self.rx.wait_log("INFO", "설정 열기: ms-settings:network-ethernet")
        # Each network was told of once, however often it was judged since.
        lines = self.rx.log_lines()
        self.assertEqual([lines.count(public_line(a)) for a in ("10.61.0.1", "10.62.0.1")], [1, 1])

    def test_9_idle_costs_nothing_while_nothing_changes(self):
        for a in (self.lan_phone, self.vpn_phone):
            a.close()
        time.sleep(5)  # the last announcements and answers are out
        wait_screen_free_of_balloons()
        pid = self.rx.pid()

        def switches():
            """Context switches so far of each thread of the receiver."""
            out = {}
            for t in pathlib.Path(f"/proc/{pid}/task").iterdir():
                try:
                    status = (t / "status").read_text()
                    name = (t / "comm").read_text().strip()
                except OSError:
                    continue
                out[f"{name}[{t.name}]"] = sum(int(status.split(f"{k}_ctxt_switches:")[1].split()[0])
                                               for k in ("\nvoluntary", "nonvoluntary"))
            return out

        def cpu_seconds(pids):
            total = 0
            for p in pids:
                try:
                    fields = pathlib.Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                total += int(fields[11]) + int(fields[12])
            return total / os.sysconf("SC_CLK_TCK")

        def wine_services():
            """Wine's own processes of this prefix (the server, the drivers' host, ...)."""
            mine = f"WINEPREFIX={os.environ['WINEPREFIX']}".encode()
            found = []
            for e in pathlib.Path("/proc").iterdir():
                try:
                    if e.name.isdigit() and int(e.name) != pid and mine in (e / "environ").read_bytes().split(b"\0") \
                            and (e / "comm").read_text().strip() in ("wineserver", "wineserver64", "winedevice.exe"):
                        found.append(int(e.name))
                except OSError:
                    pass
            return found

        # A wake is a run of context switches after a quiet spell: sampled every 20 ms, a thread
        # whose count grows after 100 ms without growth has woken once. A wake may cost Wine
        # dozens of switches (each call into wineserver is one), so switches alone do not count
        # wakes.
        services = wine_services()
        cpu_before, services_before = cpu_seconds([pid]), cpu_seconds(services)
        last = switches()
        wakes = {t: 0 for t in last}
        quiet_since = {t: 0.0 for t in last}
        start = time.monotonic()
        while time.monotonic() - start < 60:
            time.sleep(0.02)
            now, at = switches(), time.monotonic()
            for t, n in now.items():
                if n > last.get(t, n):
                    if at - quiet_since.get(t, 0.0) >= 0.1:
                        wakes[t] = wakes.get(t, 0) + 1
                    quiet_since[t] = at
            last = now
        took = time.monotonic() - start
        used, services_used = cpu_seconds([pid]) - cpu_before, cpu_seconds(services) - services_before
        print(f"\nidle over {took:.0f} s: the receiver's CPU {used:.3f} s; Wine's server and driver host "
              f"{services_used:.3f} s")
        for t, n in wakes.items():
            print(f"  {t:24} {n:3d} wakes ({n / took:.2f}/s)")
        self.assertLess(used, 0.6)
        self.assertEqual(sum(1 for t in wakes if t.startswith("NetWatch[")), 1, wakes)
        for t, n in wakes.items():
            if t.startswith("NetWatch["):
                self.assertLessEqual(n, took / 2 + 1, t)
            else:
                self.assertEqual(n, 0, t)


class FollowsTheNetwork(unittest.TestCase):
    """The receiver starts with loopback alone; a LAN comes, changes, goes and comes back."""

    def test_found_within_5_s_of_every_change_and_never_at_an_old_address(self):
        rx = Receiver().start(test=self)
        rx.wait_log("INFO", f"[mDNS] _tapmira._udp 광고 시작 ({LABEL}:3000)")
        self.assertIn(("INFO", "네트워크 주소: 없음"), rx.log_lines())
        pin = pin_of(rx)
        lan = Host()
        self.addCleanup(lan.close)
        timings = {}

        # A LAN comes up: the phone, browsing already, finds the receiver at the LAN's address.
        lan.attach("lan0", "10.61.0.1", "10.61.0.2", pc_up=False)
        phone = lan.agent("10.61.0.2")
        up = bring_up("lan0", "10.61.0.1")
        timings["LAN up"] = phone.added_at(up) - up
        phone.resolves_to(["10.61.0.1"], within=5)
        self.assertEqual(phone.ask("scan", "10.61.0.1"), discovery("10.61.0.1", pin))
        rx.wait_log("INFO", "네트워크 주소: 10.61.0.1")

        # Its address changes: the new one is announced, the old one no longer answered, and
        # the phone's cache lets the old one go.
        ip("addr", "del", "10.61.0.1/24", "dev", "lan0")
        ip("addr", "add", "10.61.0.7/24", "dev", "lan0")
        changed = time.monotonic()
        timings["address changed"] = phone.resolves_to(["10.61.0.7"], within=5)
        self.assertEqual(phone.ask("host_a", f"{LABEL}.local."), ["10.61.0.7"])
        self.assertEqual(phone.ask("scan", "10.61.0.7"), discovery("10.61.0.7", pin))
        self.assertLess(time.monotonic() - changed, 10)

        # The link goes down and comes back, as a sleep and a resume do it: the same interface,
        # joined again. A phone that starts browsing then finds it within 5 s of the link.
        ip("link", "set", "lan0", "down")
        rx.wait_log("INFO", "네트워크 주소: 없음", count=2)
        phone.close()
        phone = lan.agent("10.61.0.2")
        ip("link", "set", "lan0", "up")
        back = time.monotonic()
        timings["link back"] = phone.added_at(back) - back
        phone.resolves_to(["10.61.0.7"], within=5)

        # The interface removed and made anew (another index): found again.
        phone.close()
        ip("link", "del", "lan0")
        rx.wait_log("INFO", "네트워크 주소: 없음", count=3)
        lan.attach("lan0", "10.61.0.1", "10.61.0.2", pc_up=False)
        phone = lan.agent("10.61.0.2")
        again = bring_up("lan0", "10.61.0.1")
        timings["interface made anew"] = phone.added_at(again) - again
        phone.resolves_to(["10.61.0.1"], within=5)
        # Its questions are answered too: Wine lists the new interface under the old one's
        # index, while its datagrams carry the new index.
        self.assertEqual(phone.ask("host_a", f"{LABEL}.local."), ["10.61.0.1"])
        self.assertEqual(phone.ask("scan", "10.61.0.1"), discovery("10.61.0.1", pin))

        print("\n" + "\n".join(f"  {what}: found after {s:.2f} s" for what, s in timings.items()))
        for what, seconds in timings.items():
            self.assertLess(seconds, 5.0, what)
        # Wine calls the LAN Public whenever it comes: those lines are the only warnings.
        self.assertFalse([(lvl, m) for lvl, m in rx.log_lines()
                          if lvl in ("WARNING", "ERROR") and (lvl, m) not in map(public_line, ("10.61.0.1", "10.61.0.7"))])


if __name__ == "__main__":
    unittest.main(verbosity=2)
