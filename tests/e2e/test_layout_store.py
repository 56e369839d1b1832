"""The shortcut layout store seen from the phone's side and from the data folder: sync,
fetch, the file's exact bytes, the write-back at an orderly stop, and an unreadable file."""
import re
import shutil
import unittest

from harness import Phone, Receiver

CONFIG_PIN = re.compile(rb'"pin": "(\d{6})"')
DB = "shortcuts_db.json"


def crlf(*lines):
    return "\r\n".join(lines).encode("utf-8")


class LayoutStore(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(Receiver().data_dir, ignore_errors=True)
        self.phone = Phone()
        self.addCleanup(self.phone.close)

    def start(self):
        rx = Receiver().start(test=self)
        self.pin = CONFIG_PIN.search(rx.file_bytes("config.json")).group(1).decode()
        return rx

    def fetch(self):
        return self.phone.ask('{"type":"fetch_shortcuts","pin":"%s"}' % self.pin)

    def sync(self, rx, members, saves):
        datagram = '{"type":"sync_shortcuts","pin":"%s",%s}' % (self.pin, members)
        self.assertIsNone(self.phone.ask(datagram, timeout=0.5), "a sync gets no reply")
        rx.wait_log("INFO", "shortcuts DB 저장 완료", count=saves)

    def test_sync_fetch_and_the_file_after_an_orderly_stop(self):
        rx = self.start()
        self.assertEqual(self.fetch(), b'{"type": "shortcuts_sync", "shortcuts_db": {}}')
        self.assertEqual(rx.close_window(), 0)
        self.assertEqual(rx.file_bytes(DB), b"{}", "a stop without a sync writes an empty object")

        rx = self.start()
        # "user" before "3x3" in the text; "3x3" is still set first.
        self.sync(rx, '"user":{"이름":"볼륨 \\"크게\\"\\n","키":["ctrl","c"]},"3x3":null,"6x6":1', saves=2)
        self.assertEqual(rx.file_bytes(DB), crlf(
            "{", '    "3x3": null,', '    "user": {', '        "이름": "볼륨 \\"크게\\"\\n",',
            '        "키": [', '            "ctrl",', '            "c"', "        ]", "    }", "}"))
        self.sync(rx, '"4x4":[]', saves=3)
        reply = (b'{"type": "shortcuts_sync", "shortcuts_db": {"3x3": null, "user": '
                 b'{"\\uc774\\ub984": "\\ubcfc\\ub968 \\"\\ud06c\\uac8c\\"\\n", "\\ud0a4": ["ctrl", "c"]}, "4x4": []}}')
        self.assertEqual(self.fetch(), reply)

        # The file is read once per run: an edit by hand is not seen, and the stop replaces it.
        (rx.data_dir / DB).write_bytes(b'{"edited": true}')
        self.assertEqual(self.fetch(), reply)
        self.assertEqual(rx.close_window(), 0)
        self.assertEqual(rx.file_bytes(DB), crlf(
            "{", '    "3x3": null,', '    "user": {', '        "이름": "볼륨 \\"크게\\"\\n",',
            '        "키": [', '            "ctrl",', '            "c"', "        ]", "    },",
            '    "4x4": []', "}"))
        self.assertEqual([m for _, m in rx.log_lines()][-4:],
                         ["서버 종료 요청", "UDP 소켓 종료", "shortcuts DB 저장 완료", "서버 정상 종료"])
        self.assertEqual(sorted(p.name for p in rx.data_dir.iterdir()),
                         ["allowed_devices.json", "config.json", "server_log.txt", DB])

        rx = self.start()
        self.assertEqual(self.fetch(), reply)

    def test_unreadable_file_is_kept_and_moved_aside_before_it_is_overwritten(self):
        data = Receiver().data_dir
        data.mkdir(parents=True)
        original = b'\xef\xbb\xbf{"user": ["precious"]}'
        (data / DB).write_bytes(original)

        rx = self.start()
        self.assertEqual(self.fetch(), b'{"type": "shortcuts_sync", "shortcuts_db": {}}')
        self.assertEqual(rx.close_window(), 0)
        self.assertEqual(rx.file_bytes(DB), original)
        lines = rx.log_lines()
        self.assertTrue(any(lvl == "ERROR" and m.startswith("DB 로드 실패: ") for lvl, m in lines), lines)
        left = "읽을 수 없는 shortcuts DB는 그대로 둠: "
        kept = [m[len(left):] for lvl, m in lines if lvl == "WARNING" and m.startswith(left)]
        self.assertEqual(len(kept), 1)
        self.assertTrue(kept[0].endswith("\\TapmiraServer\\shortcuts_db.json"), kept[0])
        folder = kept[0].rsplit("\\", 1)[0]

        rx = self.start()
        self.sync(rx, '"5x5":{"a":1}', saves=1)
        aside = [p for p in data.iterdir() if p.name.startswith("shortcuts_db.unreadable-")]
        self.assertEqual(len(aside), 1)
        self.assertRegex(aside[0].name, r"\Ashortcuts_db\.unreadable-\d{8}-\d{6}\.json\Z")
        self.assertEqual(aside[0].read_bytes(), original)
        self.assertIn(("WARNING", "읽을 수 없는 shortcuts DB를 옮겨 둠: " + folder + "\\" + aside[0].name), rx.log_lines())
        self.assertEqual(rx.file_bytes(DB), crlf("{", '    "5x5": {', '        "a": 1', "    }", "}"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
