"""Runs dialogs_win32_test.exe under Wine on the X display that tools/e2e-run.sh gives it:
message boxes need a desktop.
    dialogs_win32_test.py <dialogs_win32_test.exe> [gtest arguments...]"""
import os
import pathlib
import subprocess
import sys

WORK = pathlib.Path(os.environ["TAPMIRA_E2E_WORK"])


def main(exe, *gtest_args):
    out = WORK / "gtest-output.txt"
    try:
        with out.open("wb") as f:
            rc = subprocess.run(["wine", exe, *gtest_args], stdin=subprocess.DEVNULL, stdout=f,
                                stderr=subprocess.STDOUT, timeout=120).returncode
    finally:
        sys.stdout.write(out.read_text(encoding="utf-8", errors="replace") if out.exists() else "")
    return rc


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
