"""Download and digest speed of the update's Windows code (WinHTTP, BCrypt, 64 KiB blocks, via
tools/helpers/update_probe.exe under Wine) beside curl and sha256sum on the same machine, the
same loopback HTTPS server and the same file, in one run. Reports; never fails on timing.
    tools/e2e-run.sh build/windows bench/update_transfer_wine.py [MiB]"""
import os
import pathlib
import statistics
import subprocess
import sys
import time

from https_fixture import HttpsServer, TestCA

BUILD = pathlib.Path(os.environ["TAPMIRA_BUILD"])
WORK = pathlib.Path(os.environ["TAPMIRA_E2E_WORK"])
PROBE = BUILD / "helpers" / "update_probe.exe"
MIB = int(sys.argv[1]) if len(sys.argv) > 1 else 256
ROUNDS = 3


def win(path):
    return "Z:" + str(path).replace("/", "\\")


def wine(*args):
    out = subprocess.run(["wine", *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    assert out.returncode == 0, out.stdout + out.stderr
    return out.stdout.decode().split()


def main():
    ca = TestCA(WORK / "ca")
    cert, key = ca.issue("localhost")
    subprocess.run(["wine", str(BUILD / "helpers" / "trust_ca.exe"), win(ca.der)], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    payload = WORK / "payload.bin"
    with payload.open("wb") as f:
        for _ in range(MIB):
            f.write(os.urandom(1 << 20))
    size = payload.stat().st_size
    server = HttpsServer(cert, key)
    server.routes["/payload.bin"] = (200, payload)
    url = "https://localhost:8443/payload.bin"

    curl, probe = [], []
    for _ in range(ROUNDS):  # alternated, so both meet the same machine state
        out = subprocess.run(["curl", "-s", "--cacert", str(ca.folder / "ca.pem"), "-o", str(WORK / "curl.out"),
                              "-w", "%{time_total}", url], capture_output=True, check=True)
        curl.append(float(out.stdout))
        got, seconds = wine(PROBE, "fetch", url, win(WORK / "probe.out"))
        assert int(got) == size
        probe.append(float(seconds))
    server.close()

    sums, digests = [], []
    for _ in range(ROUNDS):
        t = time.perf_counter()
        out = subprocess.run(["sha256sum", str(payload)], capture_output=True, check=True)
        sums.append(time.perf_counter() - t)
        hex_, got, seconds = wine(PROBE, "sha256", win(payload))
        assert hex_ == out.stdout.split()[0].decode() and int(got) == size
        digests.append(float(seconds))

    mb = size / (1 << 20)
    c, p = statistics.median(curl), statistics.median(probe)
    s, d = statistics.median(sums), statistics.median(digests)
    print(f"file {mb:.0f} MiB, median of {ROUNDS}")
    print(f"download  curl {mb / c:8.1f} MiB/s   update (WinHTTP under Wine) {mb / p:8.1f} MiB/s   ratio {c / p:.2f}")
    print(f"digest    sha256sum {mb / s:8.1f} MiB/s   update (BCrypt under Wine) {mb / d:8.1f} MiB/s   ratio {s / d:.2f}")


if __name__ == "__main__":
    main()
