"""The whole update chain as a user meets it, in one private prefix: 1.0.18 installed with its
setup program, the phone's layouts synced, a feed and the 1.0.19 setup program served over
local HTTPS, the update picked in the tray and confirmed, and 1.0.19 running afterwards with
the same PIN and the same layouts. The 1.0.19 build comes from the test's own build step
(CTest fixture), in <build>/chain-1.0.19."""
import json
import os
import pathlib
import subprocess
import time
import unittest

from harness import preset_no_questions, BUILD, HELPERS, Phone, Receiver, boxwatch, read_box, win_path, wine, wine_output
from https_fixture import HttpsServer, TestCA
from test_installer import (ARP_KEY, INSTALLER, NETSH, discovery, receiver_processes, reg_values, run_setup)
from tray_tools import TrayIcon, screenshot

WORK = pathlib.Path(os.environ["TAPMIRA_E2E_WORK"])
NEXT = "1.0.19"
NEXT_BUILD = BUILD / f"chain-{NEXT}"
NEXT_SETUP = NEXT_BUILD / f"Tapmira_Setup_v{NEXT}.exe"
BASE = "https://localhost:8443"
SHOTS = BUILD / "e2e-artifacts" / "installer"
UPDATE_ROW = 1
CONFIRM_TITLE = "Tapmira — 업데이트"
CONFIRM_TEXT = (f"새 버전 v{NEXT} 가 있습니다.\n\n지금 다운로드 후 자동 설치하시겠습니까?\n"
                "기존 설정·PIN·단축키 데이터는 그대로 유지됩니다.\n\n(설치 도중 UAC 권한 확인 창이 뜰 수 있습니다.)")
LAYOUTS = ('"3x3":[{"label":"복사","keys":["ctrl","c"]}],"4x4":[],'
           '"user":{"이름":"볼륨 \\"크게\\"","키":["volumeup"]}')


class UpdateChain(unittest.TestCase):
    def test_from_1_0_18_to_1_0_19_through_the_tray(self):
        self.assertTrue(NEXT_SETUP.exists(), f"{NEXT_SETUP} was not built by the fixture")
        # The feed for exactly that file, as a release would publish it.
        subprocess.run([str(pathlib.Path(__file__).parents[2] / "tools/release.py"), BASE, str(NEXT_BUILD)],
                       check=True, capture_output=True)
        feed = (NEXT_BUILD / "server_versions.json").read_bytes()
        self.assertEqual(json.loads(feed)["win"]["url"], f"{BASE}/{NEXT_SETUP.name}")

        ca = TestCA(WORK / "ca")
        cert, key = ca.issue("localhost")
        self.assertEqual(wine_output(HELPERS / "trust_ca.exe", win_path(ca.der)).returncode, 0)
        server = HttpsServer(cert, key)
        self.addCleanup(server.close)
        server.routes["/server_versions.json"] = (200, feed)
        server.routes[f"/{NEXT_SETUP.name}"] = (200, NEXT_SETUP)

        subprocess.run(["cp", str(HELPERS / "cmd_recorder.exe"), str(NETSH)], check=True)
        wine_output("reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", "netsh.exe", "/t", "REG_SZ",
                    "/d", "native", "/f")
        desktop = wine(HELPERS / "window_stub.exe", "DesktopStub", "desktop")
        self.addCleanup(desktop.wait)
        self.addCleanup(desktop.kill)
        self.addCleanup(wine_output, "taskkill", "/F", "/IM", "TapmiraReceiver.exe")
        rx = Receiver()  # the installed receiver's data folder and log
        preset_no_questions(rx.data_dir)

        # 1.0.18, installed the way a user gets it.
        self.assertEqual(run_setup(INSTALLER, "/SILENT", "/CLOSEAPPLICATIONS", "/NORESTART"), 0)
        phone = Phone()
        self.addCleanup(phone.close)
        first = discovery(phone)
        self.assertTrue(first.endswith("|1.0.18"), first)
        pin = first.split("|")[3]
        phone.send('{"type":"sync_shortcuts","pin":"%s",%s}' % (pin, LAYOUTS))
        fetch = '{"type":"fetch_shortcuts","pin":"%s"}' % pin
        layouts = phone.ask(fetch)
        self.assertIn(b'"4x4": []', layouts)

        # The check at start found 1.0.19; the tray offers it.
        rx.wait_log("INFO", f"새 버전 감지: {NEXT} (현재 1.0.18)", timeout=60)
        icon = TrayIcon.find()
        menu = icon.open_menu()
        SHOTS.mkdir(parents=True, exist_ok=True)
        screenshot(SHOTS / "update-chain-menu.png")  # "🔄 새 버전 v1.0.19 설치" in row 2
        box = boxwatch(CONFIRM_TITLE, timeout_ms=60000, button=6)
        menu.pick(UPDATE_ROW)
        text, _ = read_box(box, timeout=90)
        self.assertEqual(text, CONFIRM_TEXT)

        # Downloaded, verified, started; the setup closes 1.0.18 in order and starts 1.0.19.
        deadline = time.monotonic() + 120
        reply = first
        while not reply.endswith(f"|{NEXT}") and time.monotonic() < deadline:
            reply = discovery(phone, timeout=max(1.0, deadline - time.monotonic()))
        self.assertEqual(reply, first[: -len("1.0.18")] + NEXT, "same host, address and PIN, new version")
        self.assertEqual(phone.ask(fetch), layouts, "the layouts come back byte for byte")

        # The start line comes once the tray is up, which may be after the first answer.
        messages = [m for _, m in rx.wait_log("INFO", f"트레이 아이콘 시작 (v{NEXT})", timeout=30)]
        order = ["업데이트 다운로드 시작: " + f"{BASE}/{NEXT_SETUP.name}", "SHA-256 검증 통과",
                 "설치파일 실행됨 — Inno Setup 이 서버 종료 후 새 버전으로 교체합니다", "서버 종료 요청", "서버 정상 종료",
                 f"트레이 아이콘 시작 (v{NEXT})"]
        positions = [messages.index(m) for m in order]
        self.assertEqual(positions, sorted(positions), messages[-20:])
        self.assertIn((f"/{NEXT_SETUP.name}", "Tapmira/1.0.18"), server.requests)
        self.assertEqual(reg_values(ARP_KEY)["DisplayVersion"], ("REG_SZ", NEXT))
        self.assertEqual([p["parent_name"] for p in receiver_processes()], ["explorer.exe"])


if __name__ == "__main__":
    unittest.main()
