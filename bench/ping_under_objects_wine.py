"""Ping's round trip to the exe under Wine while one peer sends 20 datagrams a second, each one
JSON object of 8,000 three-letter members (64 KB), against ping with no such peer. The object
asks for discovery, so that each one read shows in a reply, and ends in an array, so that the
general reader reads it after the flat one has given up at its end. Loopback only; bounded in
count and time. Reports; never fails on timing.
    tools/e2e-run.sh build/windows bench/ping_under_objects_wine.py [seconds]"""
import itertools
import pathlib
import shutil
import socket
import statistics
import string
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import Phone, Receiver  # noqa: E402

SECONDS = min(float(sys.argv[1]) if len(sys.argv) > 1 else 20.0, 60.0)
RATE = 20
MEMBERS = 8000


def big_object():
    names = ("".join(t) for t in itertools.product(string.ascii_lowercase, repeat=3))
    members = ['"type":"scan"'] + [f'"{n}":1' for n in itertools.islice(names, MEMBERS - 2)] + ['"zzz":[0]']
    data = ("{" + ",".join(members) + "}").encode()
    assert len(data) <= 65507, len(data)
    return data


def pings(phone, count, gap):
    times = []
    for _ in range(count):
        start = time.perf_counter()
        try:
            answer = phone.ask('{"type":"ping"}', timeout=2.0)
        except socket.timeout:
            answer = None
        if answer == b"pong":
            times.append((time.perf_counter() - start) * 1000)
        time.sleep(gap)
    return times


def main():
    shutil.rmtree(Receiver().data_dir, ignore_errors=True)
    rx = Receiver().start()
    try:
        data = big_object()
        phone = Phone()
        pings(phone, 5, 0.05)  # warm-up
        quiet = pings(phone, 40, 0.05)

        stop = threading.Event()
        sent = [0]
        answered = [0]

        def peer():
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
            s.bind(("127.0.0.2", 0))
            due = time.monotonic()

            def read_answers(wait):
                s.settimeout(wait)
                try:
                    while True:
                        if s.recv(2048).startswith(b"device_info:"):
                            answered[0] += 1
                        s.settimeout(0)
                except (BlockingIOError, socket.timeout):
                    pass

            while not stop.is_set():
                s.sendto(data, ("127.0.0.1", 3000))
                sent[0] += 1
                due += 1.0 / RATE
                read_answers(max(0.0, due - time.monotonic()))
                time.sleep(max(0.0, due - time.monotonic()))
            read_answers(2.0)
            s.close()

        t = threading.Thread(target=peer)
        t.start()
        time.sleep(1.0)
        loaded = pings(phone, int(SECONDS * 10), 0.1)
        stop.set()
        t.join()
        phone.close()
        print(f"datagram of {MEMBERS} members: {len(data)} bytes; peer sent {sent[0]} at {RATE}/s, "
              f"{answered[0]} answered")
        for name, times in (("quiet", quiet), ("loaded", loaded)):
            if not times:
                print(f"ping {name}: no answers")
                continue
            times.sort()
            print(f"ping {name}: {len(times)} answers, median {statistics.median(times):.2f} ms, "
                  f"p90 {times[int(len(times) * 0.9)]:.2f} ms, max {times[-1]:.2f} ms")
    finally:
        rx.kill()


if __name__ == "__main__":
    main()
