"""The real receiver is found through DNS-SD by browsers nobody here wrote, and is gone
after the orderly stop: python3-zeroconf on the receiver's own machine, and avahi on a
second "host", a network namespace of this test's own joined to the receiver's by a veth
pair. Nothing else is attached, so no multicast leaves the machine."""
import os
import queue
import socket
import subprocess
import tempfile
import time
import unittest

from harness import Receiver
from peer_tools import host_label, lines_of, start_avahi, stop_all, wait_line, wait_until

PC_IP, PEER_IP = "10.53.0.1", "10.53.0.2"
TYPE = "_tapmira._udp.local."


class PeerHost:
    """Its own network and mount namespaces (a private /run for D-Bus and avahi)."""

    def __init__(self):
        own = os.readlink("/proc/self/ns/net")
        # Nothing of ours may hold CTest's pipes should it outlive the test.
        self.proc = subprocess.Popen(
            ["unshare", "--net", "--mount", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs tmpfs /run && mkdir /run/dbus /run/avahi-daemon && exec sleep 900"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.daemons = []
        try:
            wait_until(lambda: os.readlink(f"/proc/{self.proc.pid}/ns/net") != own
                       and self.run("test", "-d", "/run/avahi-daemon").returncode == 0, 10, "the peer namespace")
        except BaseException:
            self.close()
            raise

    def cmd(self, *args):
        return ["nsenter", "-t", str(self.proc.pid), "-n", "-m", *map(str, args)]

    def run(self, *args, **kw):
        kw.setdefault("capture_output", True)
        return subprocess.run(self.cmd(*args), **kw)

    def start_avahi(self, work):
        self.daemons += start_avahi(work, lambda argv: self.cmd(*argv))

    def close(self):
        stop_all(self.daemons + [self.proc])


class Advertisement(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = PeerHost()
        cls.addClassCleanup(cls.peer.close)
        pid = cls.peer.proc.pid
        subprocess.run(["ip", "link", "add", "pc0", "type", "veth", "peer", "name", "peer0", "netns", str(pid)],
                       check=True)
        for args in (["link", "set", "pc0", "multicast", "on", "up"], ["addr", "add", PC_IP + "/24", "dev", "pc0"],
                     # A default route, so that the receiver's address lookup finds PC_IP.
                     ["route", "add", "default", "via", PEER_IP, "dev", "pc0"]):
            subprocess.run(["ip", *args], check=True)
        for args in (["link", "set", "lo", "up"], ["link", "set", "peer0", "multicast", "on", "up"],
                     ["addr", "add", PEER_IP + "/24", "dev", "peer0"],
                     ["route", "add", "224.0.0.0/4", "dev", "peer0"]):
            cls.peer.run("ip", *args, check=True)
        cls.work = tempfile.mkdtemp(prefix="tapmira-mdns-e2e-", dir=os.environ.get("TAPMIRA_E2E_WORK"))
        cls.peer.start_avahi(cls.work)
        cls.label = host_label(socket.gethostname())
        cls.rx = Receiver().start()
        cls.addClassCleanup(cls.rx.kill)

    def test_found_by_zeroconf_and_avahi_then_gone_after_exit(self):
        from zeroconf import ServiceBrowser, ServiceStateChange, Zeroconf
        label, name = self.label, f"{self.label}.{TYPE}"
        self.rx.wait_log("INFO", f"[mDNS] _tapmira._udp 광고 시작 ({label}:3000)")

        # avahi, on the other host.
        browse = subprocess.Popen(self.peer.cmd("avahi-browse", "-r", "-p", "_tapmira._udp"), stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(browse.stdout.close)
        self.addCleanup(browse.wait)
        self.addCleanup(browse.kill)
        avahi = lines_of(browse.stdout)
        fields = wait_line(avahi, f"=;peer0;IPv4;{label};_tapmira._udp;local;").split(";")
        self.assertEqual(fields[6:9], [f"{label}.local", PC_IP, "3000"])
        self.assertEqual(sorted(fields[9].split(" ")), ['"os=win"', '"version=1.0.18"'])
        host = self.peer.run("avahi-resolve", "-4", "-n", f"{label}.local", text=True, timeout=20)
        self.assertEqual(host.stdout.split(), [f"{label}.local", PC_IP])

        # zeroconf, on the receiver's own machine.
        zc = Zeroconf(interfaces=[PC_IP])
        self.addCleanup(zc.close)
        events = queue.Queue()
        browser = ServiceBrowser(zc, TYPE, handlers=[
            lambda zeroconf, service_type, name, state_change: events.put((state_change, name))])
        self.addCleanup(browser.cancel)
        self.assertEqual(events.get(timeout=15), (ServiceStateChange.Added, name))
        info = zc.get_service_info(TYPE, name, timeout=5000)
        self.assertIsNotNone(info)
        self.assertEqual((info.parsed_addresses(), info.port, info.server), ([PC_IP], 3000, f"{label}.local."))
        self.assertEqual(info.text, b"\x06os=win\x0eversion=1.0.18")

        # The orderly stop withdraws it; both see it go well before any TTL would run out.
        self.assertEqual(self.rx.close_window(), 0)
        stopped = time.monotonic()
        wait_line(avahi, f"-;peer0;IPv4;{label};_tapmira._udp;local", timeout=10)
        while True:
            ev = events.get(timeout=max(0.01, stopped + 10 - time.monotonic()))
            if ev == (ServiceStateChange.Removed, name):
                break
        self.assertLess(time.monotonic() - stopped, 10)
        self.assertNotIn("광고 실패", self.rx.log_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
