"""Self-update against a real HTTPS server on loopback: the feed check at start, and the
update item's download, verification and installer launch, seen from outside (the log, the
server's requests, the message boxes, the file in the temporary folder and the record that
the installer's stand-in leaves)."""
import hashlib
import json
import os
import pathlib
import time
import unittest

from harness import HELPERS, Receiver, user_dir, win_path, wine_output
from https_fixture import HANG, HttpsServer, SilentServer, TestCA

WORK = pathlib.Path(os.environ["TAPMIRA_E2E_WORK"])
FEED_PATH = "/server_versions.json"
SETUP_PATH = "/Tapmira_Setup.exe"
SETUP_URL = "https://localhost:8443" + SETUP_PATH
NET = "업데이트 확인 실패 (네트워크/JSON): "

CA = CERT = KEY = OTHER_CERT = OTHER_KEY = None


def setUpModule():
    global CA, CERT, KEY, OTHER_CERT, OTHER_KEY
    CA = TestCA(WORK / "ca")
    CERT, KEY = CA.issue("localhost")
    # Trusted in this test's own prefix only.
    out = wine_output(HELPERS / "trust_ca.exe", "Z:" + str(CA.der).replace("/", "\\"))
    assert out.returncode == 0, out.stdout
    untrusted = TestCA(WORK / "other-ca", "Not Trusted CA")
    OTHER_CERT, OTHER_KEY = untrusted.issue("localhost")


def feed(latest="1.0.19", url=SETUP_URL, sha256="00" * 32):
    return json.dumps({"win": {"latest": latest, "url": url, "sha256": sha256}}).encode()


def temp_dir() -> pathlib.Path:
    return user_dir() / "AppData/Local/Temp"


class ServedReceiver(unittest.TestCase):
    """One receiver run per test, against the server the test set up."""

    def serve(self, cert=None, key=None):
        server = HttpsServer(cert or CERT, key or KEY)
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


class FeedAtStart(ServedReceiver):
    def test_a_newer_version_is_detected_with_the_user_agent_on_the_wire(self):
        server = self.serve()
        server.routes[FEED_PATH] = (200, feed())
        self.start()
        self.wait_line("INFO", lambda m: m == "새 버전 감지: 1.0.19 (현재 1.0.18)")
        self.assertEqual(server.requests[0], (FEED_PATH, "Tapmira/1.0.18"))

    def test_a_plain_http_download_address_is_refused(self):
        server = self.serve()
        server.routes[FEED_PATH] = (200, feed(url="http://localhost:8080/Tapmira_Setup.exe"))
        self.start()
        self.wait_line("WARNING",
                       lambda m: m == "업데이트 URL 이 HTTPS 가 아님 — 거부: http://localhost:8080/Tapmira_Setup.exe")

    def test_a_redirect_is_followed_to_https_only(self):
        server = self.serve()
        server.routes[FEED_PATH] = (302, b"", {"Location": "https://localhost:8443/moved.json"})
        server.routes["/moved.json"] = (200, feed())
        self.start()
        self.wait_line("INFO", lambda m: m == "새 버전 감지: 1.0.19 (현재 1.0.18)")
        self.assertEqual([p for p, _ in server.requests], [FEED_PATH, "/moved.json"])

    def test_a_redirect_to_plain_http_is_not_followed(self):
        server = self.serve()
        server.routes[FEED_PATH] = (302, b"", {"Location": "http://localhost:8443/moved.json"})
        self.start()
        msg, _ = self.wait_line("DEBUG", lambda m: m.startswith(NET))
        # Wine reports the refused redirect as such; Windows may hand back the 302 itself.
        self.assertTrue("[WinError 12156]" in msg or "HTTP 302" in msg, msg)
        self.assertEqual([p for p, _ in server.requests], [FEED_PATH])

    def test_an_untrusted_certificate_fails_the_check(self):
        server = self.serve(OTHER_CERT, OTHER_KEY)
        server.routes[FEED_PATH] = (200, feed())
        self.start()
        msg, _ = self.wait_line("DEBUG", lambda m: m.startswith(NET))
        self.assertIn("[WinError 1", msg)
        self.assertEqual(server.requests, [])  # no request got through the handshake

    def test_a_missing_feed_names_the_status(self):
        self.serve()
        self.start()
        self.wait_line("DEBUG", lambda m: m == NET + "HTTP 404 Not Found for url: https://localhost:8443/server_versions.json")

    def test_a_server_that_never_answers_times_out(self):
        silent = SilentServer()
        self.addCleanup(silent.close)
        self.start()
        msg, after = self.wait_line("DEBUG", lambda m: m.startswith(NET), timeout=40)
        self.assertGreaterEqual(after, 9.0, msg)
        self.assertLess(after, 30.0, msg)  # 10 s for the answer, plus the receiver's start

    def test_a_request_that_gets_no_answer_times_out(self):
        server = self.serve()
        server.routes[FEED_PATH] = (200, HANG)
        self.start()
        msg, after = self.wait_line("DEBUG", lambda m: m.startswith(NET), timeout=40)
        self.assertEqual(server.requests, [(FEED_PATH, "Tapmira/1.0.18")])
        self.assertGreaterEqual(after, 9.0, msg)
        self.assertLess(after, 30.0, msg)


if __name__ == "__main__":
    unittest.main(verbosity=2)
