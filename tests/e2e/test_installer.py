"""The setup program from outside, in a private prefix whose firewall and access-rights tools
only record their calls: a silent install, an upgrade over a running receiver, and the
uninstall, also by a user without elevation, checked through the files, the registry, the
processes and the receiver's answers."""
import json
import re
import shutil
import subprocess
import time
import unittest

from harness import preset_no_questions, BUILD, HELPERS, PREFIX, VERSION, Phone, Receiver, user_dir, win_path, wine, wine_output
from pe_file import PeFile

INSTALLER = BUILD / f"Tapmira_Setup_v{VERSION}.exe"
INSTALL_DIR = PREFIX / "drive_c/Program Files/Tapmira Receiver"
SHORTCUT = PREFIX / "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tapmira Receiver.lnk"
SYSTEM32 = PREFIX / "drive_c/windows/system32"
NETSH = SYSTEM32 / "netsh.exe"
NETSH_CALLS = SYSTEM32 / "netsh.exe.calls.txt"
NETSH_EXIT = SYSTEM32 / "netsh.exe.exitcode"
ICACLS = SYSTEM32 / "icacls.exe"
ICACLS_CALLS = SYSTEM32 / "icacls.exe.calls.txt"
ARP_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TapmiraReceiver"
DUMPS_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\Windows Error Reporting\LocalDumps\TapmiraReceiver.exe"
DUMPS_VALUES = {"DumpFolder": ("REG_EXPAND_SZ", r"%LOCALAPPDATA%\Tapmira\CrashDumps"),
                "DumpCount": ("REG_DWORD", "0x5"), "DumpType": ("REG_DWORD", "0x1")}
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
WIN_DIR = r"C:\Program Files\Tapmira Receiver"
WIN_EXE = WIN_DIR + r"\TapmiraReceiver.exe"
ICON = BUILD / "icon.png"
LOCAL_TAPMIRA = user_dir() / "AppData/Local/Tapmira"  # crash dumps and the receiver's start stamp

RULE_UDP = "Tapmira Receiver (UDP 3000)"
RULE_MDNS = "Tapmira Receiver mDNS (UDP 5353)"
ADD_RULES = [
    f'advfirewall firewall add rule name="{RULE_UDP}" dir=in action=allow program="{WIN_EXE}" '
    "protocol=UDP localport=3000 profile=private,domain",
    f'advfirewall firewall add rule name="{RULE_MDNS}" dir=in action=allow program="{WIN_EXE}" '
    "protocol=UDP localport=5353 profile=private,domain",
]
DELETE_RULES = [f'advfirewall firewall delete rule name="{RULE_UDP}"',
                f'advfirewall firewall delete rule name="{RULE_MDNS}"']
LAYOUTS = {"3x3": [{"label": "복사", "keys": ["ctrl", "c"]}], "user": {"볼륨": ["volumeup"]}}


def reg_values(key):
    """{name: (type, data)} of one registry key in the 64-bit view, or None when it does not
    exist."""
    out = wine_output("reg", "query", key, "/reg:64")
    if out.returncode != 0:
        return None
    values = {}
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        m = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values


def recorded_calls(calls_file, program):
    """The argument part of each recorded call, after the program's own (quoted) path; the
    record is emptied."""
    if not calls_file.exists():
        return []
    calls = []
    for line in calls_file.read_text("utf-8").splitlines():
        m = re.match(r'^"([^"]+)" (.*)$', line)
        assert m, f"unexpected {program} command line {line!r}"
        assert m.group(1).lower() == "c:\\windows\\system32\\" + program, line
        calls.append(m.group(2))
    calls_file.unlink()
    return calls


def netsh_calls():
    return recorded_calls(NETSH_CALLS, "netsh.exe")


def icacls_calls():
    return recorded_calls(ICACLS_CALLS, "icacls.exe")


def record_system_tools():
    """netsh and icacls only record their calls; Wine prefers its built-in ones over the file
    on disk unless told otherwise."""
    for tool in [NETSH, ICACLS]:
        shutil.copyfile(HELPERS / "cmd_recorder.exe", tool)
        assert wine_output("reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", tool.name, "/t", "REG_SZ",
                           "/d", "native", "/f").returncode == 0


def signing_certificate():
    m = re.search(r"^TAPMIRA_SIGN_CERT:FILEPATH=(.+)$", (BUILD / "CMakeCache.txt").read_text("utf-8"), re.M)
    return m.group(1).strip() if m else None


def run_setup(program, *args, timeout=120):
    return subprocess.run(["wine", str(program), *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout).returncode


def run_unelevated(command_line, timeout=120):
    """Runs a command line, exactly as written, without elevation, as a user starts a program
    (the setup program then asks for elevation with a copy of itself)."""
    return run_setup(HELPERS / "run_limited.exe", command_line, timeout=timeout)


def wait_until(check, what, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.2)


def receiver_processes():
    out = wine_output(HELPERS / "proc_info.exe", "TapmiraReceiver.exe").stdout.decode()
    return [dict(field.split("=", 1) for field in line.split()) for line in out.splitlines() if line.strip()]


def discovery(phone, timeout=60.0):
    """The scan reply, once the (re)started receiver answers."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        reply = phone.ask("scan", timeout=0.3)
        if reply:
            return reply.decode()
    raise AssertionError("no receiver answered scan")


def uninstall(*args, unelevated=False):
    """Runs the uninstaller silently. It copies itself away and returns at once, so wait
    for its work: the Apps & features entry and the program folder gone."""
    if unelevated:
        assert run_unelevated(" ".join([f'"{WIN_DIR}\\uninstall.exe"', "/S", *args])) == 0
    else:
        assert run_setup(INSTALL_DIR / "uninstall.exe", "/S", *args) == 0
    wait_until(lambda: reg_values(ARP_KEY) is None and not INSTALL_DIR.exists(), "the uninstall")


class SetupProgram(unittest.TestCase):
    """One life of an installation, step by step (the steps run in the order of their names)."""

    @classmethod
    def setUpClass(cls):
        record_system_tools()
        cls.rx = Receiver()  # only to read the data folder and the log
        shutil.rmtree(cls.rx.data_dir, ignore_errors=True)
        preset_no_questions(cls.rx.data_dir)
        # The signed-in user's desktop: Wine's shell process starts with the first window.
        cls.desktop = wine(HELPERS / "window_stub.exe", "DesktopStub", "desktop", stdout=subprocess.PIPE)
        assert cls.desktop.stdout.readline().strip() == b"ready"
        cls.phone = Phone()
        cls.failed = False

    @classmethod
    def tearDownClass(cls):
        cls.phone.close()
        wine_output("taskkill", "/F", "/IM", "TapmiraReceiver.exe")
        cls.desktop.kill()
        cls.desktop.wait()
        cls.desktop.stdout.close()

    def setUp(self):
        if SetupProgram.failed:
            self.skipTest("an earlier step failed")

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        out = super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            SetupProgram.failed = True
        return out

    def pin(self):
        return json.loads(self.rx.file_bytes("config.json"))["pin"]

    def test_1_silent_install_puts_everything_in_place_and_starts_the_receiver(self):
        self.assertEqual(run_setup(INSTALLER, "/SILENT", "/CLOSEAPPLICATIONS", "/NORESTART"), 0)

        expected = {"TapmiraReceiver.exe", "icon.png", "uninstall.exe", "install.log"}
        self.assertEqual({p.name for p in INSTALL_DIR.iterdir()}, expected)
        self.assertEqual((INSTALL_DIR / "TapmiraReceiver.exe").read_bytes(), (BUILD / "TapmiraReceiver.exe").read_bytes())
        # Stripped: its symbols stay beside the build (TapmiraReceiver.exe.debug), not on the PC.
        installed = PeFile(INSTALL_DIR / "TapmiraReceiver.exe")
        self.assertEqual(installed.debug_sections(), [])
        self.assertEqual(installed.symbol_count, 0)
        self.assertIn(".gnu_debuglink", installed.sections)
        self.assertEqual((INSTALL_DIR / "icon.png").read_bytes(), ICON.read_bytes())
        self.assertIn(WIN_EXE.encode("utf-16-le"), SHORTCUT.read_bytes())
        cert = signing_certificate()
        if cert:  # a signed build signs the uninstaller inside the setup program too
            for name in ["uninstall.exe", "TapmiraReceiver.exe"]:
                verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", str(INSTALL_DIR / name)],
                                        capture_output=True)
                self.assertEqual(verify.returncode, 0, verify.stdout[-500:])

        arp = reg_values(ARP_KEY)
        size_kb = int(arp.pop("EstimatedSize")[1], 16)
        files_kb = sum(p.stat().st_size for p in INSTALL_DIR.iterdir()) / 1024
        self.assertLess(abs(size_kb - files_kb), 8, (size_kb, files_kb))
        self.assertEqual(arp, {
            "DisplayName": ("REG_SZ", "Tapmira Receiver"),
            "DisplayVersion": ("REG_SZ", VERSION),
            "Publisher": ("REG_SZ", "Tapmira"),
            "DisplayIcon": ("REG_SZ", WIN_EXE + ",0"),
            "InstallLocation": ("REG_SZ", WIN_DIR),
            "UninstallString": ("REG_SZ", f'"{WIN_DIR}\\uninstall.exe"'),
            "QuietUninstallString": ("REG_SZ", f'"{WIN_DIR}\\uninstall.exe" /S'),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
        })
        # Windows' error reporting keeps a crash's dump where the receiver looks at its start.
        self.assertEqual(reg_values(DUMPS_KEY), DUMPS_VALUES)
        # A first install adds the rules; there is nothing to replace yet.
        self.assertEqual(netsh_calls(), ADD_RULES)
        self.assertEqual(icacls_calls(), [], "Program Files' own rights are left as they are")

        reply = discovery(self.phone)
        self.assertTrue(reply.startswith("device_info:") and reply.endswith(f"|win|{self.pin()}|{VERSION}"), reply)
        # Started through the shell's process, not as the setup program's child.
        self.assertEqual([p["parent_name"] for p in receiver_processes()], ["explorer.exe"])
        log = (INSTALL_DIR / "install.log").read_bytes().decode("utf-8")
        self.assertRegex(log, r"\A\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] Tapmira Receiver 1\.0\.18 설치 시작: "
                         r"C:\\Program Files\\Tapmira Receiver\r\n")
        self.assertIn("Tapmira Receiver 시작\r\n", log)

    def test_2_upgrade_closes_the_receiver_in_order_and_keeps_the_users_things(self):
        pin = self.pin()
        self.phone.send(json.dumps({"type": "sync_shortcuts", "pin": pin, **LAYOUTS}, ensure_ascii=False))
        fetch = json.dumps({"type": "fetch_shortcuts", "pin": pin})
        layouts = self.phone.ask(fetch)
        self.assertEqual(json.loads(layouts)["shortcuts_db"], LAYOUTS)
        run_value = '"C:\\Old Place\\TapmiraReceiver.exe"'
        self.assertEqual(wine_output("reg", "add", RUN_KEY, "/v", "Tapmira_Receiver", "/t", "REG_SZ", "/d",
                                     run_value, "/f").returncode, 0)
        NETSH_EXIT.write_text("1")  # every firewall command fails this time
        try:
            self.assertEqual(run_setup(INSTALLER, "/SILENT", "/CLOSEAPPLICATIONS", "/NORESTART"), 0)
        finally:
            NETSH_EXIT.unlink()

        # Asked to close, not killed: the orderly stop ran and saved the layouts.
        lines = self.rx.wait_log("INFO", "트레이 아이콘 시작 (v1.0.18)", count=2, timeout=30)
        stop = lines.index(("INFO", "서버 종료 요청"))
        self.assertEqual(lines[stop + 1:].count(("INFO", "서버 정상 종료")), 1)
        reply = discovery(self.phone)
        self.assertTrue(reply.endswith(f"|{pin}|{VERSION}"), reply)
        self.assertEqual(self.phone.ask(fetch), layouts)
        self.assertEqual(self.pin(), pin)
        self.assertEqual(reg_values(RUN_KEY).get("Tapmira_Receiver"), ("REG_SZ", run_value))
        self.assertEqual(len(receiver_processes()), 1)
        # The old rules are replaced; failed commands are logged and the install goes on.
        self.assertEqual(netsh_calls(), DELETE_RULES + ADD_RULES)
        log = (INSTALL_DIR / "install.log").read_bytes().decode("utf-8")
        for rule in ADD_RULES:
            self.assertIn(f"] 방화벽 규칙 명령 실패 (1): netsh {rule} \r\n", log)
        self.assertEqual(log.count("Tapmira Receiver 1.0.18 설치 완료"), 2)

    def test_3_uninstall_closes_even_a_hung_receiver_and_keeps_the_data_folder(self):
        config = self.rx.file_bytes("config.json")
        other_program = DUMPS_KEY.replace("TapmiraReceiver.exe", "Other.exe")
        self.assertEqual(wine_output("reg", "add", other_program, "/v", "DumpCount", "/t", "REG_DWORD", "/d", "3",
                                     "/reg:64", "/f").returncode, 0)
        hung = wine(HELPERS / "window_stub.exe", "TapmiraReceiverWindow", "Tapmira Receiver", "--ignore-close",
                    stdout=subprocess.PIPE)
        self.assertEqual(hung.stdout.readline().strip(), b"ready")
        started = time.monotonic()
        uninstall()
        hung.wait(timeout=30)  # ended by force once the bounded wait ran out
        hung.stdout.close()
        self.assertGreater(time.monotonic() - started, 9.0)
        self.rx.wait_log("INFO", "서버 정상 종료", count=2)
        self.assertEqual(receiver_processes(), [])

        self.assertFalse(SHORTCUT.exists())
        self.assertNotIn("Tapmira_Receiver", reg_values(RUN_KEY) or {})
        self.assertEqual(netsh_calls(), DELETE_RULES)
        self.assertEqual(self.rx.file_bytes("config.json"), config)
        self.assertEqual(json.loads(self.rx.file_bytes("shortcuts_db.json")), LAYOUTS)
        self.assertIsNone(reg_values(DUMPS_KEY))
        self.assertEqual(reg_values(other_program), {"DumpCount": ("REG_DWORD", "0x3")})
        self.assertTrue((LOCAL_TAPMIRA / "last_start.txt").exists(), "the crash dumps' folder stays too")

    def test_4_a_user_without_elevation_installs_and_uninstalls_with_removedata(self):
        # Both run through their elevated copies; the user's own part is done before that.
        self.assertEqual(run_unelevated(f'"{win_path(INSTALLER)}" /S'), 0)
        self.assertEqual(reg_values(ARP_KEY)["InstallLocation"], ("REG_SZ", WIN_DIR))
        discovery(self.phone)
        netsh_calls()
        self.set_run_value()
        self.assertTrue(LOCAL_TAPMIRA.exists())
        uninstall("/REMOVEDATA", unelevated=True)
        self.assertEqual(receiver_processes(), [])
        self.assertFalse(self.rx.data_dir.exists())
        self.assertFalse(LOCAL_TAPMIRA.exists())
        self.assertNotIn("Tapmira_Receiver", reg_values(RUN_KEY) or {})
        self.assertEqual(netsh_calls(), DELETE_RULES)

    def test_5_the_elevated_copy_leaves_its_own_accounts_settings_alone(self):
        # What a standard user's uninstall starts with an administrator's password: it may run
        # as that administrator, whose start-with-Windows value and data folder are not the
        # uninstalling user's business.
        self.assertEqual(run_setup(INSTALLER, "/S"), 0)
        discovery(self.phone)
        netsh_calls()
        self.set_run_value()
        uninstall("/ELEVATED", "/REMOVEDATA")
        self.assertTrue((self.rx.data_dir / "config.json").exists())
        self.assertIn("Tapmira_Receiver", reg_values(RUN_KEY))
        self.assertEqual(netsh_calls(), DELETE_RULES)

    def set_run_value(self):
        self.assertEqual(wine_output("reg", "add", RUN_KEY, "/v", "Tapmira_Receiver", "/t", "REG_SZ", "/d",
                                     f'"{WIN_EXE}"', "/f").returncode, 0)


class Elevation(unittest.TestCase):
    """What the setup program's helper does for a copy without elevation: it starts the
    elevated copy with ShellExecuteEx "runas" and the rest of its own command line exactly as it
    stands (a setup program reads "/D=" and "_?=" only unquoted and last), and hands back that
    copy's exit status."""

    def test_arguments_and_exit_status_pass_through(self):
        helper_dir = PREFIX / "drive_c/helper-test"
        helper_dir.mkdir(exist_ok=True)
        setup_helper = helper_dir / "setup_helper.exe"
        shutil.copyfile(BUILD / "installer/setup_helper.exe", setup_helper)
        stand_in = helper_dir / "setup stand-in.exe"
        shutil.copyfile(HELPERS / "cmd_recorder.exe", stand_in)
        (helper_dir / "setup stand-in.exe.exitcode").write_text("42")
        args = r'/ELEVATED /SILENT "say \"hi\"" trailing\ "a folder\\"  /D=C:\Some Folder'
        status = run_unelevated(rf'"C:\helper-test\setup_helper.exe" elevate "C:\helper-test\setup stand-in.exe" {args}')
        self.assertEqual(status, 42)
        line = (helper_dir / "setup stand-in.exe.calls.txt").read_text("utf-8").splitlines()
        self.assertEqual(line, [r'"C:\helper-test\setup stand-in.exe" ' + args])


if __name__ == "__main__":
    unittest.main()
