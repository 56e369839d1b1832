"""The shipped program is stripped, the symbol file beside it still reads a crash address, and
the release script lists the digests people check the files against.

    release_files_test.py EXE NM ADDR2LINE"""
import hashlib
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
from pe_file import PeFile  # noqa: E402

EXE, NM, ADDR2LINE = map(pathlib.Path, sys.argv[1:4])
DEBUG = EXE.with_name(EXE.name + ".debug")


class ReleaseFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exe = PeFile(EXE)
        cls.debug = PeFile(DEBUG)

    def test_the_exe_holds_no_debugging_data_and_no_symbols(self):
        self.assertEqual(self.exe.debug_sections(), [])
        self.assertEqual(self.exe.symbol_count, 0)
        self.assertLess(EXE.stat().st_size, 2_500_000)

    def test_the_exe_names_its_symbol_file_with_the_files_crc(self):
        link = self.exe.sections[".gnu_debuglink"]["bytes"]
        name_end = link.index(b"\0")
        self.assertEqual(link[:name_end].decode(), DEBUG.name)
        crc_at = (name_end + 4) // 4 * 4  # the name's NUL, padded to four bytes
        self.assertEqual(int.from_bytes(link[crc_at:crc_at + 4], "little"), zlib.crc32(DEBUG.read_bytes()))

    def test_the_symbol_file_has_the_exes_layout_its_symbols_and_line_tables(self):
        for name in (".text", ".rdata", ".data"):
            self.assertEqual(self.debug.sections[name]["address"], self.exe.sections[name]["address"], name)
            self.assertEqual(self.debug.sections[name]["virtual_size"], self.exe.sections[name]["virtual_size"], name)
        self.assertIn(".debug_info", self.debug.sections)
        self.assertIn(".debug_line", self.debug.sections)
        self.assertGreater(self.debug.symbol_count, 10_000)

    def test_a_crash_address_reads_as_a_function_and_a_line_of_ours(self):
        symbols = subprocess.run([NM, DEBUG], capture_output=True, text=True, check=True).stdout
        m = re.search(r"^([0-9a-f]+) T _ZN7tapmira8PinGuard9check_pin", symbols, re.M)
        self.assertIsNotNone(m, "check_pin not among the symbols")
        address = hex(int(m.group(1), 16) + 0x20)  # an address inside it, as a crash report gives
        out = subprocess.run([ADDR2LINE, "-f", "-C", "-e", DEBUG, address], capture_output=True, text=True,
                             check=True).stdout.splitlines()
        self.assertTrue(out[0].startswith("tapmira::PinGuard::check_pin("), out)
        self.assertRegex(out[1], r"src/channel/pin_guard\.cpp:\d+$")

    def test_the_release_script_lists_the_setup_and_the_exe_it_installs(self):
        with tempfile.TemporaryDirectory() as folder:
            build = pathlib.Path(folder)
            (build / "CMakeCache.txt").write_text("TAPMIRA_APP_VERSION:STRING=1.2.3\n"
                                                  "TAPMIRA_UPDATE_FEED_URL:STRING=https://example.com/feed.json\n", "utf-8")
            setup = build / "Tapmira_Setup_v1.2.3.exe"
            setup.write_bytes(b"a setup program")
            shutil.copy(EXE, build / "TapmiraReceiver.exe")
            subprocess.run([sys.executable, ROOT / "tools" / "release.py", "https://example.com/dl", build],
                           check=True, capture_output=True)
            digest = {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in (setup, EXE)}
            self.assertEqual((build / "SHA256SUMS.txt").read_text("utf-8"),
                             f"{digest[setup.name]}  Tapmira_Setup_v1.2.3.exe\n"
                             f"{digest['TapmiraReceiver.exe']}  TapmiraReceiver.exe\n")
            feed = json.loads((build / "server_versions.json").read_text("utf-8"))
            self.assertEqual(feed, {"win": {"latest": "1.2.3", "url": "https://example.com/dl/Tapmira_Setup_v1.2.3.exe",
                                            "sha256": digest[setup.name]}})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
