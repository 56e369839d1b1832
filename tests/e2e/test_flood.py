"""A flood of wrong PINs from many forged loopback sources: the receiver keeps serving the
phone at 127.0.0.1 with the right PIN, its memory stays bounded and its log keeps its start
and sums up the rest."""
import pathlib
import re
import shutil
import socket
import time
import unittest

from harness import Phone, Receiver

CONFIG = re.compile(rb'"pin": "(\d{6})"')


def resident_kib(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"^VmRSS:\s+(\d+) kB", status, re.M).group(1))


def source(i):
    # 127.1.0.0 upwards: a source address of its own for each i, never 127.0.0.1.
    return f"127.{1 + (i >> 16)}.{(i >> 8) & 255}.{i & 255}"


class Flood(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(Receiver().data_dir, ignore_errors=True)
        cls.rx = Receiver().start()
        cls.pin = CONFIG.search(cls.rx.file_bytes("config.json")).group(1).decode()
        cls.wrong = "000000" if cls.pin != "000000" else "111111"
        cls.phone = Phone()

    @classmethod
    def tearDownClass(cls):
        cls.phone.close()
        cls.rx.kill()

    def flood(self, first, count, per_source=1, batch=400, request=None):
        """Wrong PINs (or `request`) from `count` sources; after each batch a ping from the
        phone, whose answer says the receiver has read everything sent before it."""
        if request is None:
            request = '{"type":"move","dx":1,"dy":1,"pin":"%s"}' % self.wrong
        request = request.encode()
        deadline = time.monotonic() + 120
        for start in range(first, first + count, batch):
            for i in range(start, min(start + batch, first + count)):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind((source(i), 0))
                for _ in range(per_source):
                    s.sendto(request, ("127.0.0.1", 3000))
                s.close()
            self.assertEqual(self.phone.ask('{"type":"ping"}', timeout=10), b"pong")
            self.assertLess(time.monotonic(), deadline, "flood took too long")

    def test_flood_of_forged_sources(self):
        pid = self.rx.pid()
        # Warm-up, so that what is measured below is growth and not the first allocations.
        self.flood(0, 2000)
        before = resident_kib(pid)
        # Sources that each get locked out, then more one-off failures than the guard keeps.
        self.flood(2000, 300, per_source=10)
        self.flood(10_000, 40_000)
        grown = resident_kib(pid) - before
        print(f"resident memory grew by {grown} KiB over 40,300 forged sources")
        self.assertLess(grown, 16 * 1024)
        # The right PIN, which "scan" tells anyone, from as many new sources: every address
        # judged keeps a record, yet the table stays within the same bound. The command does
        # nothing on the PC and writes no line.
        # Kept without a bound, 40,000 records would take some 4 MiB more.
        self.flood(60_000, 40_000, request='{"type":"browser_safari","pin":"%s"}' % self.pin)
        passing = resident_kib(pid) - before - grown
        print(f"resident memory grew by {passing} KiB more over 40,000 sources with the right PIN")
        self.assertLess(passing, 2 * 1024)

        # The phone is served at once, with the right PIN, from its own address.
        t0 = time.monotonic()
        reply = self.phone.ask('{"type":"fetch_shortcuts","pin":"%s"}' % self.pin, timeout=2)
        self.assertEqual(reply, b'{"type": "shortcuts_sync", "shortcuts_db": {}}')
        print(f"phone answered {1000 * (time.monotonic() - t0):.1f} ms after the flood")

        lines = self.rx.log_lines()
        messages = [m for _, m in lines]
        self.assertIn("UDP 서버 시작 (포트 3000)", messages)
        self.assertIn("트레이 아이콘 시작 (v1.0.18)", messages)
        # The first sources of the minute are followed one by one, the first lockouts too.
        self.assertIn(f"PIN 실패 [{source(0)}] 최근 1회 (30초 창)", messages)
        self.assertIn(f"IP 잠금: {source(2000)} (300초)", messages)
        print(f"log holds {len(lines)} lines after 82,300 wrong PINs")
        self.assertLess(len(lines), 1000)

        # The orderly stop writes what was held back, summed up.
        self.assertEqual(self.rx.close_window(), 0)
        messages = [m for _, m in self.rx.log_lines()]
        # On a slow machine a minute may end during the flood; every line is accounted for all
        # the same: 300 lockouts, each written or summed up.
        def summed(label):
            found = [re.fullmatch(label + r" \[기타\]: 60초 동안 (\d+)줄 생략", m) for m in messages]
            return [int(m.group(1)) for m in found if m]
        self.assertTrue(summed("PIN 실패"), messages[-20:])
        locked_lines = [m for m in messages if re.fullmatch(r"IP 잠금: 127\.\d+\.\d+\.\d+ \(300초\)", m)]
        self.assertEqual(len(locked_lines) + sum(summed("IP 잠금")), 300, messages[-20:])
        self.assertEqual(messages[-1], "서버 정상 종료")


if __name__ == "__main__":
    unittest.main()
