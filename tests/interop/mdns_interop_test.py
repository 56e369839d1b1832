#!/usr/bin/python3
"""The receiver's real mDNS responder against peers nobody here wrote.

Two network namespaces made by this test stand for two hosts on one link: "pc" runs
mdns_publish (the real advertisement and responder), "peer" runs python3-zeroconf,
avahi-daemon (on a private D-Bus) and avahi-browse. A veth pair joins them; neither has
any other interface, so no multicast leaves the machine.

    /usr/bin/python3 mdns_interop_test.py PATH/TO/mdns_publish
Exit 77 (skipped) without root or namespace support.
"""
import os
import queue
import random
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from peer_tools import next_matching, start_avahi, stop_all, wait_line, wait_until  # noqa: E402

INNER = "TAPMIRA_MDNS_NETNS"
PC_IP, PEER_IP = "10.53.0.1", "10.53.0.2"
TYPE = "_tapmira._udp.local."
GROUP = ("224.0.0.251", 5353)
PUBLISHER = None
PC = None  # the process holding the "pc" namespace
DAEMONS = []
TMP = None


def run(*cmd, ns=None):
    prefix = ["nsenter", f"--net=/proc/{PC.pid}/ns/net"] if ns == "pc" else []
    subprocess.run(prefix + list(cmd), check=True)


def setUpModule():
    global PC, TMP
    # Runs even when the set-up fails half-way.
    unittest.addModuleCleanup(lambda: stop_all(DAEMONS + ([PC] if PC else [])))
    run("mount", "--make-rprivate", "/")
    run("mount", "-t", "tmpfs", "tmpfs", "/run")  # private /run for D-Bus and avahi
    os.makedirs("/run/dbus")
    os.makedirs("/run/avahi-daemon")
    TMP = tempfile.mkdtemp(prefix="tapmira-mdns-")
    run("ip", "link", "set", "lo", "up")

    own_ns = os.readlink("/proc/self/ns/net")
    PC = subprocess.Popen(["unshare", "--net", "sleep", "600"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    wait_until(lambda: os.readlink(f"/proc/{PC.pid}/ns/net") != own_ns, 5, "the pc namespace")
    run("ip", "link", "add", "peer0", "type", "veth", "peer", "name", "pc0", "netns", str(PC.pid))
    run("ip", "link", "set", "peer0", "multicast", "on", "up")
    run("ip", "addr", "add", PEER_IP + "/24", "dev", "peer0")
    run("ip", "route", "add", "224.0.0.0/4", "dev", "peer0")
    run("ip", "link", "set", "lo", "up", ns="pc")
    run("ip", "link", "set", "lo", "multicast", "on", ns="pc")  # a second interface to serve
    run("ip", "link", "set", "pc0", "multicast", "on", "up", ns="pc")
    run("ip", "addr", "add", PC_IP + "/24", "dev", "pc0", ns="pc")
    run("ip", "route", "add", "224.0.0.0/4", "dev", "lo", ns="pc")

    DAEMONS.extend(start_avahi(TMP))


class Publisher:
    """mdns_publish in the pc namespace; its log lines arrive on `lines`."""

    def __init__(self, host):
        self.p = subprocess.Popen(
            ["nsenter", f"--net=/proc/{PC.pid}/ns/net", PUBLISHER, "--host", host],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for("ready")

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {text!r} from mdns_publish; saw {self.seen}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            self.seen.append(line)
            if text in line:
                return line

    def stop(self):
        self.p.stdin.write("stop\n")
        self.p.stdin.flush()
        self.wait_for("stopped")
        self.p.wait(5)

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()
        self.p.stdin.close()
        self.p.stdout.close()


def wait_event(events, state, name, timeout=10):
    next_matching(events, lambda ev: ev == (state, name), timeout, f"{state} for {name}")
    return time.monotonic()


def avahi_lines(proc, out, stop):
    for line in proc.stdout:
        out.put(line.rstrip("\n"))
        if stop.is_set():
            break


# Stands for the system's own responder on the receiver's machine: another program on port
# 5353 there, publishing its own service and looking ours up.
SAME_HOST_PEER = """
import socket, sys, time
from zeroconf import ServiceInfo, Zeroconf
zc = Zeroconf(interfaces=["%(ip)s"])
zc.register_service(ServiceInfo("_http._tcp.local.", "System Web._http._tcp.local.",
                                addresses=[socket.inet_aton("%(ip)s")], port=5000, server="system-web.local."))
print("registered", flush=True)
info, deadline = None, time.monotonic() + 20
while info is None and time.monotonic() < deadline:
    info = zc.get_service_info("_tapmira._udp.local.", "tapmira-host._tapmira._udp.local.", timeout=1000)
print("resolved", info and (info.parsed_addresses(), info.port, info.server), flush=True)
sys.stdin.read()
zc.close()
""" % {"ip": PC_IP}


def wire_name(name):
    return b"".join(bytes([len(l)]) + l for l in name.rstrip(".").encode().split(b".")) + b"\0"


def one_shot_query(name, qtype, qid):
    return struct.pack("!6H", qid, 0, 1, 0, 0, 0) + wire_name(name) + struct.pack("!2H", qtype, 1)


class MdnsPeers(unittest.TestCase):
    def publisher(self, host):
        pub = Publisher(host)
        self.addCleanup(pub.kill)
        return pub

    def test_zeroconf_resolves_the_instance_and_sees_the_goodbye(self):
        from zeroconf import ServiceBrowser, ServiceStateChange, Zeroconf
        zc = Zeroconf(interfaces=[PEER_IP])
        self.addCleanup(zc.close)
        events = queue.Queue()
        pub = self.publisher("tapmira-zc")
        self.assertIn("INFO [mDNS] _tapmira._udp 광고 시작 (tapmira-zc:3000)", pub.seen)

        browser = ServiceBrowser(zc, TYPE, handlers=[
            lambda zeroconf, service_type, name, state_change: events.put((state_change, name))])
        self.addCleanup(browser.cancel)
        name = "tapmira-zc." + TYPE
        wait_event(events, ServiceStateChange.Added, name)
        info = zc.get_service_info(TYPE, name, timeout=5000)
        self.assertIsNotNone(info)
        self.assertEqual(info.parsed_addresses(), [PC_IP])
        self.assertEqual(info.port, 3000)
        self.assertEqual(info.server, "tapmira-zc.local.")
        self.assertEqual(info.text, b"\x06os=win\x0eversion=1.0.18")  # in this order
        self.assertEqual(info.properties, {b"os": b"win", b"version": b"1.0.18"})

        stopped = time.monotonic()
        pub.stop()
        removed = wait_event(events, ServiceStateChange.Removed, name, timeout=5)
        # Gone through the goodbye, not through the PTR's 75-minute lifetime.
        self.assertLess(removed - stopped, 5)

    def test_avahi_resolves_the_instance_and_sees_the_goodbye(self):
        pub = self.publisher("tapmira-avahi")
        browse = subprocess.Popen(["avahi-browse", "-r", "-p", "_tapmira._udp"], stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(browse.stdout.close)
        self.addCleanup(browse.wait)
        self.addCleanup(browse.kill)
        lines, stop = queue.Queue(), threading.Event()
        threading.Thread(target=avahi_lines, args=(browse, lines, stop), daemon=True).start()
        resolved = wait_line(lines, "=;peer0;IPv4;tapmira-avahi;_tapmira._udp;local;").split(";")
        self.assertEqual(resolved[6:9], ["tapmira-avahi.local", PC_IP, "3000"])
        self.assertEqual(sorted(resolved[9].split(" ")), ['"os=win"', '"version=1.0.18"'])

        host = subprocess.run(["avahi-resolve", "-4", "-n", "tapmira-avahi.local"], capture_output=True,
                              text=True, timeout=15)
        self.assertEqual(host.stdout.split(), ["tapmira-avahi.local", PC_IP])

        pub.stop()
        wait_line(lines, "-;peer0;IPv4;tapmira-avahi;_tapmira._udp;local", timeout=5)
        stop.set()

    def test_shares_port_5353_with_another_responder_on_the_same_host(self):
        other = subprocess.Popen(["nsenter", f"--net=/proc/{PC.pid}/ns/net", sys.executable, "-c", SAME_HOST_PEER],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(other.stdout.close)
        self.addCleanup(other.wait)
        self.addCleanup(other.stdin.close)
        self.assertEqual(other.stdout.readline().strip(), "registered")
        pub = self.publisher("tapmira-host")
        # A querier on the same machine, sharing port 5353 with us, resolves us.
        self.assertEqual(other.stdout.readline().strip(), f"resolved (['{PC_IP}'], 3000, 'tapmira-host.local.')")
        # From the other host, both programs' services are there.
        for service, entry in (("_http._tcp", ["System\\032Web", PC_IP, "5000"]),
                               ("_tapmira._udp", ["tapmira-host", PC_IP, "3000"])):
            found = subprocess.run(["avahi-browse", "-r", "-p", "-t", service], capture_output=True, text=True,
                                   timeout=30).stdout.splitlines()
            got = [[l.split(";")[i] for i in (3, 7, 8)] for l in found if l.startswith("=;")]
            self.assertEqual(got, [entry], found)
        pub.stop()

    def test_a_name_held_by_another_host_is_renamed_as_dns_sd_does(self):
        from zeroconf import ServiceInfo, Zeroconf
        zc = Zeroconf(interfaces=[PEER_IP])
        self.addCleanup(zc.close)
        owner = ServiceInfo(TYPE, "tapmira-dup." + TYPE, addresses=[socket.inet_aton(PEER_IP)], port=4000,
                            properties={"os": "other"}, server="peer-host.local.")
        zc.register_service(owner)
        self.addCleanup(zc.unregister_service, owner)

        pub = self.publisher("tapmira-dup")
        pub.wait_for("INFO [mDNS] 이름 충돌로 서비스 이름 변경: tapmira-dup (2)")
        info = zc.get_service_info(TYPE, "tapmira-dup (2)." + TYPE, timeout=5000)
        self.assertIsNotNone(info)
        self.assertEqual((info.port, info.parsed_addresses(), info.server), (3000, [PC_IP], "tapmira-dup.local."))

        # avahi sees both: the owner's name untouched and ours renamed.
        found = subprocess.run(["avahi-browse", "-r", "-p", "-t", "_tapmira._udp"], capture_output=True,
                               text=True, timeout=30).stdout.splitlines()
        ports = sorted((l.split(";")[3], l.split(";")[8]) for l in found if l.startswith("=;"))
        # avahi escapes space, "(" and ")" as decimal \DDD.
        self.assertEqual(ports, [("tapmira-dup", "4000"), ("tapmira-dup\\032\\0402\\041", "3000")])
        pub.stop()

    def test_one_shot_queries_are_answered_and_junk_is_dropped_quietly(self):
        from zeroconf import DNSIncoming
        pub = self.publisher("tapmira-raw")
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(s.close)
        s.bind((PEER_IP, 0))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(PEER_IP))
        s.settimeout(0.5)

        def ask(name, qtype, qid, tries=20):
            for _ in range(tries):  # nothing is answered until probing is over
                s.sendto(one_shot_query(name, qtype, qid), GROUP)
                try:
                    while True:
                        data, src = s.recvfrom(9000)
                        msg = DNSIncoming(data)
                        if msg.id == qid:
                            return msg, src
                except socket.timeout:
                    pass
            raise AssertionError(f"no answer for {name}")

        msg, src = ask("_services._dns-sd._udp.local.", 12, 0x5151)
        self.assertEqual(src[0], PC_IP)  # unicast straight back to the one-shot querier
        self.assertEqual([q.name for q in msg.questions], ["_services._dns-sd._udp.local."])
        self.assertEqual([(a.name, a.alias) for a in msg.answers], [("_services._dns-sd._udp.local.", TYPE)])
        self.assertLessEqual(msg.answers[0].ttl, 10)

        msg, _ = ask("tapmira-raw." + TYPE, 33, 0x5152)
        srv = [a for a in msg.answers if a.type == 33]
        addr = [a for a in msg.answers if a.type == 1]
        self.assertEqual([(a.port, a.server) for a in srv], [(3000, "tapmira-raw.local.")])
        self.assertEqual([socket.inet_ntoa(a.address) for a in addr], [PC_IP], [str(a) for a in msg.answers] + [str(src)])

        # Junk, bounded in count and time: random bytes and hand-made broken messages.
        rng = random.Random(6762)
        header = struct.pack("!6H", 0, 0, 1, 0, 0, 0)
        crafted = [header + b"\xc0\x0c\x00\x01\x00\x01",           # pointer to itself
                   header + b"\x03foo\xc0\x0c\x00\x01\x00\x01",     # pointer back into its own name
                   struct.pack("!6H", 0, 0x8400, 0, 9, 0, 0),       # nine answers, none there
                   header + b"\x41" + b"a" * 65 + b"\x00\x00\x01\x00\x01",
                   b"\xff" * 5]
        deadline = time.monotonic() + 10
        for i in range(3000):
            if time.monotonic() > deadline:
                break
            junk = crafted[i % len(crafted)] if i % 2 else bytes(rng.getrandbits(8) for _ in range(rng.randrange(300)))
            s.sendto(junk, GROUP)
        msg, _ = ask("tapmira-raw." + TYPE, 16, 0x5153)
        self.assertEqual([a.text for a in msg.answers if a.type == 16], [b"\x06os=win\x0eversion=1.0.18"])
        time.sleep(0.2)
        self.assertTrue(pub.lines.empty(), "the responder logged about junk")
        self.assertEqual(pub.p.poll(), None)
        pub.stop()


def main():
    global PUBLISHER
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    PUBLISHER = os.path.abspath(sys.argv[1])
    if os.environ.get(INNER) != "1":
        if os.geteuid() != 0 or subprocess.run(["unshare", "--net", "true"]).returncode != 0:
            print("skipped: network namespaces need root")
            return 77
        env = dict(os.environ, **{INNER: "1"})
        return subprocess.run(["unshare", "--net", "--mount", "--fork", sys.executable, __file__, PUBLISHER],
                              env=env).returncode
    prog = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
