"""The setup program that runs elevated is the file the update verified. Another process of
the same user tries, round after round, to write, rename and delete the downloaded setup
program, from the moment the update holds it for the digest until the elevated copy of the
setup has finished; every attempt must fail with a sharing violation, and the first one after
the end must work. The update's own code holds, checks and starts the file (update_probe
launch, the receiver's adapters), without elevation as a user's receiver runs, so that the real
setup program asks for elevation by starting its own file again."""
import hashlib
import shutil
import time
import unittest

from harness import HELPERS, VERSION, user_dir, win_path, wine, wine_output
from test_installer import ARP_KEY, INSTALLER, reg_values, wait_until

ERROR_SHARING_VIOLATION = 32


def read_report(path):
    fields, failed, outcome = {}, {}, None
    for line in path.read_text("utf-8").splitlines():
        words = line.split()
        if words[0] == "failed":
            failed[int(words[1])] = int(words[2])
        elif words[0] in ("end", "breach", "timeout"):
            outcome = line
        else:
            fields[words[0]] = int(words[1])
    return fields, failed, outcome


class VerifiedSetupFile(unittest.TestCase):
    def test_nobody_changes_the_file_from_the_digest_to_the_end_of_the_elevated_setup(self):
        self.addCleanup(wine_output, "taskkill", "/F", "/IM", "TapmiraReceiver.exe")
        temp = user_dir() / "AppData/Local/Temp"
        temp.mkdir(parents=True, exist_ok=True)
        setup = temp / "Tapmira_Setup_v1.0.19.exe"
        shutil.copyfile(INSTALLER, setup)
        digest = hashlib.sha256(setup.read_bytes()).hexdigest()
        win_setup = rf"C:\users\{user_dir().name}\AppData\Local\Temp\{setup.name}"
        report = temp / "tamper-report.txt"
        marker = lambda suffix: setup.with_name(setup.name + suffix)

        probe = wine(HELPERS / "run_limited.exe",
                     f'"{win_path(HELPERS / "update_probe.exe")}" launch "{win_setup}" {digest}')
        self.addCleanup(probe.kill)
        wait_until(lambda: marker(".held").exists(), "the hold for the digest")
        tamper = wine(HELPERS / "tamper.exe", win_setup, win_path(report))
        self.addCleanup(tamper.kill)
        wait_until(lambda: marker(".attacking").exists(), "the first attempts")
        started = time.monotonic()
        marker(".go").touch()  # digest, start with the hold handed over, let go
        self.assertEqual(probe.wait(timeout=60), 0)
        self.assertEqual(tamper.wait(timeout=300), 0)

        fields, failed, outcome = read_report(report)
        print(f"\n{fields} failed={failed} {outcome} after {time.monotonic() - started:.1f} s")
        self.assertTrue(outcome.startswith("end "), outcome)
        self.assertEqual(set(failed), {ERROR_SHARING_VIOLATION})
        # Attempts ran before the setup started (ours the only hold then), while it ran, and
        # while both its copies ran: the first one waits for the elevated one.
        self.assertGreaterEqual(fields["rounds_before_setup"], 1)
        self.assertGreaterEqual(fields["rounds_with_setup"], 20)
        self.assertGreaterEqual(fields["rounds_with_two"], 1)
        self.assertLess(fields["max_gap_ms"], 1000, "no long pause between two rounds")
        # And that setup program did its work.
        self.assertEqual(reg_values(ARP_KEY)["DisplayVersion"], ("REG_SZ", VERSION))


if __name__ == "__main__":
    unittest.main()
