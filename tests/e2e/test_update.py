"""The update feed check at start against a real HTTPS server on loopback: what reaches the
log and what the server saw."""
import unittest

from https_fixture import HANG, SilentServer
from update_fixture import FEED_PATH, NET, Certificates, ServedReceiver, feed


def setUpModule():
    Certificates.make()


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
        server = self.serve(Certificates.other_cert, Certificates.other_key)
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
