"""A phone's stand-in on a host of a test's own: python3-zeroconf browsing for the receiver
from the first moment, and one-shot questions and "scan" datagrams on request. Run inside
the host's network namespace; one command a line on stdin, one JSON line per answer.

    /usr/bin/python3 mdns_peer.py OWN_ADDRESS
    events                     -> [[monotonic time, "Added"|"Removed"|"Updated", name], ...]
    resolve NAME               -> {"addresses": [...], "port": N, "server": S} or null (cache first)
    host_a HOST                -> addresses in the answers to a one-shot A question for HOST
    scan ADDRESS               -> the reply to "scan" sent to ADDRESS:3000 (a broadcast too), or null
    quit
"""
import json
import random
import socket
import struct
import sys
import threading
import time

from zeroconf import DNSIncoming, ServiceBrowser, Zeroconf

TYPE = "_tapmira._udp.local."
GROUP = ("224.0.0.251", 5353)
own = sys.argv[1]
zc = Zeroconf(interfaces=[own])
events, lock = [], threading.Lock()


def heard(zeroconf, service_type, name, state_change):
    with lock:
        events.append([time.monotonic(), state_change.name, name])


browser = ServiceBrowser(zc, TYPE, handlers=[heard])


def say(value):
    print(json.dumps(value), flush=True)


def udp(timeout):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((own, 0))
    s.settimeout(timeout)
    return s


def wire_name(name):
    return b"".join(bytes([len(l)]) + l for l in name.rstrip(".").encode().split(b".")) + b"\0"


def host_a(host):
    # A one-shot (legacy) question from a port of its own, answered by unicast to it alone;
    # asked again, as a resolver does, when no answer comes within a second and a half.
    s = udp(0.3)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(own))
    found = set()
    for _ in range(3):
        qid = random.randrange(1, 65536)
        s.sendto(struct.pack("!6H", qid, 0, 1, 0, 0, 0) + wire_name(host) + struct.pack("!2H", 1, 1), GROUP)
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            try:
                data, _ = s.recvfrom(9000)
            except socket.timeout:
                continue
            msg = DNSIncoming(data)
            if msg.id == qid:
                found.update(socket.inet_ntoa(a.address) for a in msg.answers if a.type == 1)
                deadline = min(deadline, time.monotonic() + 0.2)  # the rest of a split answer
        if found:
            break
    s.close()
    return sorted(found)


def scan(address):
    s = udp(2.0)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)  # a phone may ask its whole network
    s.sendto(b"scan", (address, 3000))
    try:
        return s.recv(65535).decode("utf-8")
    except socket.timeout:
        return None
    finally:
        s.close()


say("ready")
for line in sys.stdin:
    cmd, *args = line.split()
    if cmd == "events":
        with lock:
            say(list(events))
    elif cmd == "resolve":
        info = zc.get_service_info(TYPE, args[0], timeout=3000)
        say(None if info is None else {"addresses": sorted(info.parsed_addresses()), "port": info.port,
                                       "server": info.server})
    elif cmd == "host_a":
        say(host_a(args[0]))
    elif cmd == "scan":
        say(scan(args[0]))
    elif cmd == "quit":
        break
browser.cancel()
zc.close()
say("done")
