"""A crash dump read with the crashed program's separate symbol file: a program that crashes
in a known place, stripped as the shipped programs are, dumped from outside by a stand-in for
Windows' error reporting (which Wine lacks), and tools/dump-address.py on that dump.

    tools/e2e-run.sh BUILD dump_address_test.py ADDR2LINE"""
import os
import pathlib
import re
import struct
import subprocess
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
BUILD = pathlib.Path(os.environ["TAPMIRA_BUILD"])
WORK = pathlib.Path(os.environ["TAPMIRA_E2E_WORK"])
HELPERS = BUILD / "helpers"
PROGRAM = HELPERS / "crashing_program.exe"
SYMBOLS = HELPERS / "crashing_program.exe.debug"
SCRIPT = ROOT / "tools" / "dump-address.py"
ADDR2LINE = sys.argv[1]
SOURCE = ROOT / "tools" / "helpers" / "crashing_program.cpp"
CRASH_LINE = next(n for n, line in enumerate(SOURCE.read_text("utf-8").splitlines(), 1) if "// the crash" in line)


def win_path(path):
    return "Z:" + str(path).replace("/", "\\")


def read_dump(dump, symbols):
    return subprocess.run([sys.executable, SCRIPT, dump, symbols, "--addr2line", ADDR2LINE], capture_output=True,
                          text=True, timeout=60)


def moved(dump, delta):
    """A copy of the dump as if Windows had loaded every module `delta` higher (ASLR): module
    bases and the exception's address move together."""
    data = bytearray(dump.read_bytes())
    count, directory = struct.unpack_from("<II", data, 8)
    for i in range(count):
        kind, _, at = struct.unpack_from("<III", data, directory + 12 * i)
        if kind == 6:  # the exception: its address after thread, alignment, code, flags, record
            struct.pack_into("<Q", data, at + 24, struct.unpack_from("<Q", data, at + 24)[0] + delta)
        if kind == 4:  # the modules: each base first in a 108-byte record
            for m in range(struct.unpack_from("<I", data, at)[0]):
                record = at + 4 + 108 * m
                struct.pack_into("<Q", data, record, struct.unpack_from("<Q", data, record)[0] + delta)
    copy = WORK / f"moved-{delta:x}.dmp"
    copy.write_bytes(bytes(data))
    return copy


class CrashDump(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dump = WORK / "crashing_program.exe.1234.dmp"
        writer = subprocess.run(["wine", HELPERS / "dump_writer.exe", win_path(cls.dump), win_path(PROGRAM)],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        assert writer.returncode == 0, writer.stdout
        assert writer.stdout.startswith(b"dumped 0xc0000005 at "), writer.stdout

    def test_the_crash_reads_as_the_function_and_the_line(self):
        for what, dump in [("as Wine loaded it", self.dump), ("loaded elsewhere", moved(self.dump, 0x7FF5_2000_0000))]:
            with self.subTest(what):
                out = read_dump(dump, SYMBOLS)
                print(out.stdout, end="")
                self.assertEqual(out.returncode, 0, out.stderr)
                lines = out.stdout.splitlines()
                self.assertRegex(lines[0], r"^exception 0xc0000005 in thread \d+ at 0x[0-9a-f]+$")
                self.assertRegex(lines[1], r"^module crashing_program\.exe, loaded at 0x[0-9a-f]+, offset 0x[0-9a-f]+$")
                self.assertRegex(lines[2], r"^address in crashing_program\.exe\.debug: 0x1400[0-9a-f]{5}$")
                self.assertEqual(lines[3], "crash_fixture::store_through_null(int)")
                self.assertTrue(lines[4].endswith(f"tools/helpers/crashing_program.cpp:{CRASH_LINE}"), lines[4])

    def test_what_it_cannot_read_it_says_and_fails(self):
        short = WORK / "short.dmp"
        short.write_bytes(self.dump.read_bytes()[:40])
        cases = [
            ("not a dump", SYMBOLS, SYMBOLS, "not a minidump"),
            ("a dump cut short", short, SYMBOLS, "the dump ends inside a record"),
            ("another program's symbols", self.dump, BUILD / "TapmiraReceiver.exe.debug",
             "the crash is in crashing_program.exe, not in TapmiraReceiver.exe"),
        ]
        for what, dump, symbols, message in cases:
            with self.subTest(what):
                out = read_dump(dump, symbols)
                self.assertNotEqual(out.returncode, 0)
                self.assertIn(message, out.stderr)
                self.assertNotIn("crash_fixture", out.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
