"""Shared by the self-update tests: a loopback HTTPS server with certificates from a test CA
trusted in this test's prefix only, one receiver run per test, and what the tests look at."""
import json
import os
import pathlib
import time
import unittest

from harness import BUILD, HELPERS, PREFIX, Receiver, win_path, wine_output
from https_fixture import HttpsServer, TestCA
from tray_tools import screenshot as screen_to

WORK = pathlib.Path(os.environ["TAPMIRA_E2E_WORK"])
FEED_PATH = "/server_versions.json"
SETUP_PATH = "/Tapmira_Setup.exe"
SETUP_URL = "https://localhost:8443" + SETUP_PATH
NET = "업데이트 확인 실패 (네트워크/JSON): "
TITLE = "Tapmira — 업데이트"
CONFIRM = ("새 버전 v1.0.19 가 있습니다.\n\n지금 다운로드 후 자동 설치하시겠습니까?\n"
           "기존 설정·PIN·단축키 데이터는 그대로 유지됩니다.\n\n(설치 도중 UAC 권한 확인 창이 뜰 수 있습니다.)")
LAUNCHED = "설치파일 실행됨 — Inno Setup 이 서버 종료 후 새 버전으로 교체합니다"
SHOTS = BUILD / "e2e-artifacts" / "update"  # kept for a person to look at


class Certificates:
    """localhost's certificate from the trusted test CA, and one from a CA nobody trusts."""
    cert = key = other_cert = other_key = None

    @classmethod
    def make(cls):
        ca = TestCA(WORK / "ca")
        cls.cert, cls.key = ca.issue("localhost")
        out = wine_output(HELPERS / "trust_ca.exe", win_path(ca.der))
        assert out.returncode == 0, out.stdout
        cls.other_cert, cls.other_key = TestCA(WORK / "other-ca", "Not Trusted CA").issue("localhost")


def feed(latest="1.0.19", url=SETUP_URL, sha256="00" * 32):
    return json.dumps({"win": {"latest": latest, "url": url, "sha256": sha256}}).encode()


def temp_dir() -> pathlib.Path:
    """The receiver's temporary folder (%TEMP% of the prefix), as a Unix path."""
    win = wine_output("cmd", "/c", "echo %TEMP%").stdout.decode().strip()
    assert win[:3].upper() == "C:\\", win
    return PREFIX / "drive_c" / win[3:].replace("\\", "/")


class ServedReceiver(unittest.TestCase):
    """One receiver run per test, against the server the test set up."""

    def serve(self, cert=None, key=None):
        server = HttpsServer(cert or Certificates.cert, key or Certificates.key)
        self.addCleanup(server.close)
        return server

    def start(self):
        # A data folder per run, so each test reads only its own log.
        appdata = WORK / f"appdata-{self.id().rsplit('.', 1)[-1]}"
        appdata.mkdir()
        self.started = time.monotonic()
        self.receiver = Receiver(env={"APPDATA": win_path(appdata)}, data_dir=appdata / "TapmiraServer")
        self.receiver.start(test=self)
        return self.receiver

    def wait_line(self, level, predicate, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            for lv, msg in self.receiver.log_lines():
                if lv == level and predicate(msg):
                    return msg, time.monotonic() - self.started
            if time.monotonic() > deadline:
                self.fail(f"no {level} line; log: {self.receiver.log_lines()[-8:]}")
            time.sleep(0.1)


def vm_rss_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


def screenshot(name):
    SHOTS.mkdir(parents=True, exist_ok=True)
    screen_to(SHOTS / f"{name}.png")


def win_path_of(unix_path):
    """The Windows name of a file inside the prefix's drive C:."""
    rel = pathlib.Path(unix_path).relative_to(PREFIX / "drive_c")
    return "C:\\" + str(rel).replace("/", "\\")
