"""The update feed check at start against a real HTTPS server on loopback: what reaches the
log and what the server saw."""
import time
import unittest

from harness import Phone
from https_fixture import HANG, SilentServer, trickle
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

    def test_a_trickled_answer_ends_the_check_within_ten_seconds_while_pings_are_answered(self):
        server = self.serve()
        # A byte of the head every 2 s: no single wait is long, the whole would take minutes.
        server.routes[FEED_PATH] = (0, trickle(b"HTTP/1.1 200 OK\r\n", b"X-Slow: " + b"a" * 200 + b"\r\n", 2.0))
        self.start()
        phone = Phone()
        self.addCleanup(phone.close)
        pings, slowest = [], 0.0
        deadline = time.monotonic() + 30
        line = None
        while line is None:
            self.assertLess(time.monotonic(), deadline, f"no failure line; log: {self.receiver.log_lines()[-5:]}")
            sent = time.monotonic()
            self.assertEqual(phone.ask('{"type":"ping"}', timeout=1.0), b"pong")
            pings.append(sent)
            slowest = max(slowest, time.monotonic() - sent)
            line = next((m for lv, m in self.receiver.log_lines() if lv == "DEBUG" and m.startswith(NET)), None)
            seen = time.monotonic()
            time.sleep(0.1)
        # The check began just before its connection was accepted.
        began = server.accepted[0]
        after = seen - began
        during = [t for t in pings if t >= began]
        print(f"measured: the check's line {after:.2f} s after its connection ({line!r}); "
              f"{len(during)} pings answered meanwhile, the slowest in {slowest * 1000:.0f} ms")
        self.assertTrue(line.startswith(NET + "[WinError 12002]"), line)
        self.assertEqual(server.requests, [(FEED_PATH, "Tapmira/1.0.18")])
        self.assertGreater(after, 9.0)
        self.assertLessEqual(after, 10.0 + 0.3)  # the line within 10 s, seen by polling
        self.assertGreater(len(during), 20)
        self.assertLess(during[0] - began, 2.0)  # from the trickle's start to its end


if __name__ == "__main__":
    unittest.main(verbosity=2)
