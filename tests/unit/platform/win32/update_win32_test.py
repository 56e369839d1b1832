"""Runs update_win32_test.exe under Wine beside a local HTTPS server that plays hostile
servers: a root of a throwaway test CA trusted in this private prefix, the answers on
https://localhost:8443. Started through tools/e2e-run.sh (prefix, network namespace).
    update_win32_test.py <update_win32_test.exe> [gtest arguments...]"""
import os
import pathlib
import subprocess
import sys

from https_fixture import HttpsServer, Raw, TestCA, head, head_flood, paced, pattern, trickle, truncated

BUILD = pathlib.Path(os.environ["TAPMIRA_BUILD"])
WORK = pathlib.Path(os.environ["TAPMIRA_E2E_WORK"])


def win_path(path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def main(exe, *gtest_args):
    ca = TestCA(WORK / "ca")
    cert, key = ca.issue("localhost")
    trusted = subprocess.run(["wine", str(BUILD / "helpers" / "trust_ca.exe"), win_path(ca.der)],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if trusted.returncode != 0:
        print("trust_ca failed:", trusted.stdout, trusted.stderr)
        return 1
    server = HttpsServer(cert, key)
    big_head = b"".join(b"X-Big-%d: " % i + b"b" * 1000 + b"\r\n" for i in range(100))
    server.routes.update({
        "/ok": (200, pattern(1000)),
        # A byte every 2 s of the head; a byte a second of the body.
        "/trickle-head": (0, trickle(b"HTTP/1.1 200 OK\r\n", b"X-Slow: " + b"a" * 200 + b"\r\n\r\n", 2.0)),
        "/trickle-body": (0, trickle(head(100000), pattern(100000), 1.0)),
        "/stall-body": (0, Raw([(0, head(1000)), (30, pattern(1000))])),
        "/flood": (0, head_flood()),
        "/truncated": (0, truncated(100000, pattern(150))),
        "/big-head": (0, Raw([(0, b"HTTP/1.1 200 OK\r\n" + big_head + b"Content-Length: 5\r\n\r\nhello")])),
        # 128 KiB a second.
        "/slow-link": (0, paced(head(512 * 1024), pattern(512 * 1024), 32 * 1024, 0.25)),
    })
    out = WORK / "gtest-output.txt"
    try:
        with out.open("wb") as f:
            rc = subprocess.run(["wine", exe, *gtest_args], stdin=subprocess.DEVNULL, stdout=f,
                                stderr=subprocess.STDOUT, timeout=280,
                                env={**os.environ, "TAPMIRA_TEST_HTTPS": "https://localhost:8443"}).returncode
    finally:
        server.close()
        sys.stdout.write(out.read_text(encoding="utf-8", errors="replace") if out.exists() else "")
    return rc


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
