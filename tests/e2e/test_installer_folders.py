"""Where the setup program installs when given a folder (/D=), in a private prefix whose
firewall and access-rights tools only record their calls: a folder that is empty or holds an
earlier install of ours is used as it is, any other gets "Tapmira Receiver" inside it, and a
folder outside Program Files is given Program Files' rights before anything goes in. The
package manager's switches, as the release script writes them into its manifest, are run
exactly as written."""
import hashlib
import os
import pathlib
import shutil
import subprocess
import unittest

import yaml

from harness import BUILD, PREFIX, VERSION, Phone, win_path, wine_output
from test_installer import (ARP_KEY, ICACLS, INSTALLER, discovery, icacls_calls, netsh_calls,
                            receiver_processes, record_system_tools, reg_values, run_setup, run_unelevated,
                            wait_until)

ICACLS_EXIT = ICACLS.with_name("icacls.exe.exitcode")
ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
PROGRAM = {"TapmiraReceiver.exe", "icon.png", "uninstall.exe", "install.log"}
USERS_FILES = {"install.log": b"the user's own log\r\n", "icon.png": b"the user's own picture"}


def unix(win):
    """The prefix's file for a C:\\ path."""
    assert win[:3].upper() == "C:\\", win
    return PREFIX / "drive_c" / pathlib.PureWindowsPath(win[3:]).as_posix()


def rights_commands(folder):
    return [f'"{folder}" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F '
            "*S-1-5-32-545:(OI)(CI)RX",
            f'"{folder}" /setowner *S-1-5-32-544 /T /C']


def release_of_this_build():
    """The setup program with the installer manifest the release script writes for it, made in a
    copy of the build's release files so that the build folder stays as it is."""
    release = pathlib.Path(os.environ["TAPMIRA_E2E_WORK"]) / "release"
    release.mkdir()
    for name in ["CMakeCache.txt", INSTALLER.name, "TapmiraReceiver.exe"]:
        shutil.copy(BUILD / name, release)
    subprocess.run(["/usr/bin/python3", ROOT / "tools" / "release.py", "https://example.com/dl", release], check=True,
                   capture_output=True, timeout=60)
    manifest = release / "winget/manifests/t/Tapmira/TapmiraReceiver" / VERSION / "Tapmira.TapmiraReceiver.installer.yaml"
    return release / INSTALLER.name, yaml.safe_load(manifest.read_text("utf-8"))


def put_users_files(folder):
    path = unix(folder)
    path.mkdir(parents=True, exist_ok=True)
    for name, data in USERS_FILES.items():
        (path / name).write_bytes(data)


def users_files_intact(folder):
    path = unix(folder)
    return {p.name: p.read_bytes() for p in path.iterdir() if p.is_file()} == USERS_FILES


class InstallFolder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        record_system_tools()
        cls.phone = Phone()

    @classmethod
    def tearDownClass(cls):
        cls.phone.close()
        wine_output("taskkill", "/F", "/IM", "TapmiraReceiver.exe")

    def tearDown(self):
        ICACLS_EXIT.unlink(missing_ok=True)
        location = (reg_values(ARP_KEY) or {}).get("InstallLocation")
        if location:
            self.uninstall(location[1])

    def install(self, folder, status=0):
        """A silent install with /D=folder, which is started raw: NSIS reads /D= unquoted."""
        self.assertEqual(run_unelevated(f'"{win_path(INSTALLER)}" /S /D={folder}'), status)

    def uninstall(self, folder):
        self.assertEqual(run_setup(unix(folder) / "uninstall.exe", "/S"), 0)
        wait_until(lambda: reg_values(ARP_KEY) is None and not (unix(folder) / "uninstall.exe").exists(),
                   "the uninstall")
        wait_until(lambda: receiver_processes() == [], "the receiver's end")

    def assert_installed_in(self, folder):
        self.assertEqual({p.name for p in unix(folder).iterdir()}, PROGRAM)
        self.assertEqual(reg_values(ARP_KEY)["InstallLocation"], ("REG_SZ", folder))
        discovery(self.phone)

    def test_the_folder_given_or_tapmira_receiver_in_it(self):
        # (what is there, the folder given, where the program goes, its rights set)
        cases = [
            ("nothing yet", r"C:\Tools\New Place", r"C:\Tools\New Place", True),
            ("an empty folder", r"C:\Empty Folder", r"C:\Empty Folder", True),
            ("the user's own files", r"C:\users\Public\Mine", r"C:\users\Public\Mine\Tapmira Receiver", True),
            ("a folder in Program Files", r"C:\Program Files\Other Place", r"C:\Program Files\Other Place", False),
        ]
        for what, given, used, rights in cases:
            with self.subTest(what):
                if what == "an empty folder":
                    unix(given).mkdir(parents=True)
                if what == "the user's own files":
                    put_users_files(given)
                netsh_calls()
                self.install(given)
                self.assert_installed_in(used)
                self.assertEqual(icacls_calls(), rights_commands(used) if rights else [])
                self.assertIn(f'program="{used}\\TapmiraReceiver.exe"', netsh_calls()[-1])
                if what == "the user's own files":
                    self.assertTrue(users_files_intact(given))
                    # Given the same folder again, the program's own folder is found in it.
                    self.install(given)
                    self.assert_installed_in(used)
                    self.assertEqual(icacls_calls(), rights_commands(used))
                self.uninstall(used)
                self.assertFalse(unix(used).exists())
                if what == "the user's own files":
                    self.assertTrue(users_files_intact(given))
                icacls_calls()

    def test_an_earlier_install_in_a_folder_of_its_own_is_installed_over(self):
        self.install(r"C:\Ours")
        self.assertEqual(icacls_calls(), rights_commands(r"C:\Ours"))
        self.install(r"C:\Ours")
        self.assert_installed_in(r"C:\Ours")
        self.assertEqual(icacls_calls(), rights_commands(r"C:\Ours"), "the rights are set again")
        log = (unix(r"C:\Ours") / "install.log").read_bytes().decode("utf-8")
        self.assertEqual(log.count("설치 완료"), 2)

    def test_the_package_managers_switches_do_what_its_manifest_says(self):
        setup, manifest = release_of_this_build()
        self.assertEqual(manifest["Installers"][0]["InstallerSha256"],
                         hashlib.sha256(setup.read_bytes()).hexdigest().upper())
        switches = manifest["InstallerSwitches"]
        folder = r"C:\Package Place\Tapmira"
        location = switches["InstallLocation"].replace("<INSTALLPATH>", folder)
        entry = manifest["AppsAndFeaturesEntries"][0]
        apps_key = ARP_KEY.rsplit("\\", 1)[0] + "\\" + manifest["ProductCode"]
        for mode in sorted({switches["Silent"], switches["SilentWithProgress"]}):
            with self.subTest(mode):
                # As the package manager starts it: the user's rights (the setup elevates
                # itself), the mode's switch, then the folder as the manifest writes it.
                self.assertEqual(run_unelevated(f'"{win_path(setup)}" {mode} {location}'), 0)
                self.assert_installed_in(folder)
                apps = reg_values(apps_key)
                self.assertEqual({name: apps[name][1] for name in ["DisplayName", "Publisher", "DisplayVersion"]},
                                 {name: entry[name] for name in ["DisplayName", "Publisher", "DisplayVersion"]})
                self.uninstall(folder)
                icacls_calls()

    def test_a_folder_whose_tapmira_receiver_folder_holds_other_files_is_refused(self):
        put_users_files(r"C:\Taken")
        put_users_files(r"C:\Taken\Tapmira Receiver")
        self.install(r"C:\Taken", status=2)
        self.assertIsNone(reg_values(ARP_KEY))
        self.assertTrue(users_files_intact(r"C:\Taken"))
        self.assertTrue(users_files_intact(r"C:\Taken\Tapmira Receiver"))
        self.assertEqual(icacls_calls(), [])

    def test_when_the_rights_cannot_be_set_nothing_is_installed(self):
        ICACLS_EXIT.write_text("5")
        folder = r"C:\Unprotected"
        self.install(folder, status=2)
        self.assertIsNone(reg_values(ARP_KEY))
        first = rights_commands(folder)[0]
        self.assertEqual(icacls_calls(), [first])
        # Only the setup's own log is there, saying why.
        self.assertEqual([p.name for p in unix(folder).iterdir()], ["install.log"])
        log = (unix(folder) / "install.log").read_bytes().decode("utf-8")
        self.assertIn(f"] 설치 폴더 권한 설정 실패 (5): icacls {first} \r\n", log)
        self.assertNotIn("설치 시작", log)


if __name__ == "__main__":
    unittest.main()
