"""The package manager's manifests the release script writes: valid against the manifest
schemas (../shared/winget-schema-1.10.0 beside the repository), one package and version in all
three, and pointing at the setup program just made. What the installer manifest claims the
setup does is run for real by the installer's end-to-end test."""
import hashlib
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

import jsonschema
import yaml

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
SCHEMAS = ROOT.parent / "shared" / "winget-schema-1.10.0"
FOLDER = "winget/manifests/t/Tapmira/TapmiraReceiver/1.2.3"
KINDS = {"Tapmira.TapmiraReceiver.yaml": "version", "Tapmira.TapmiraReceiver.installer.yaml": "installer",
         "Tapmira.TapmiraReceiver.locale.ko-KR.yaml": "defaultLocale"}


def validator(kind):
    schema = json.loads((SCHEMAS / f"manifest.{kind}.1.10.0.json").read_text("utf-8"))
    return jsonschema.Draft7Validator(schema)


class WingetManifests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not SCHEMAS.is_dir():
            raise AssertionError(f"the manifest schemas are missing: {SCHEMAS} (a copy of shared/ belongs "
                                 "beside the repository)")
        cls.folder = tempfile.TemporaryDirectory()
        build = pathlib.Path(cls.folder.name)
        (build / "CMakeCache.txt").write_text("TAPMIRA_APP_VERSION:STRING=1.2.3\n"
                                              "TAPMIRA_UPDATE_FEED_URL:STRING=https://updates.example.org/v.json\n",
                                              "utf-8")
        cls.setup = build / "Tapmira_Setup_v1.2.3.exe"
        cls.setup.write_bytes(b"a setup program")
        (build / "TapmiraReceiver.exe").write_bytes(b"the program")
        subprocess.run([sys.executable, ROOT / "tools" / "release.py", "https://example.com/dl", build], check=True,
                       capture_output=True)
        cls.files = sorted(p.name for p in (build / FOLDER).iterdir())
        cls.manifests = {name: yaml.safe_load((build / FOLDER / name).read_text("utf-8")) for name in cls.files}

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_three_manifests_each_valid_against_its_schema(self):
        self.assertEqual(self.files, sorted(KINDS))
        for name, kind in KINDS.items():
            with self.subTest(name):
                errors = [f"{list(e.path)}: {e.message}" for e in validator(kind).iter_errors(self.manifests[name])]
                self.assertEqual(errors, [])
                self.assertEqual(self.manifests[name]["ManifestType"], kind)
                self.assertEqual((self.manifests[name]["PackageIdentifier"], self.manifests[name]["PackageVersion"]),
                                 ("Tapmira.TapmiraReceiver", "1.2.3"))
        # The schema has teeth: a type the package manager does not know is refused.
        wrong = dict(self.manifests["Tapmira.TapmiraReceiver.installer.yaml"], InstallerType="nsis")
        self.assertFalse(validator("installer").is_valid(wrong))

    def test_the_manifests_point_at_this_setup_program_and_the_build_site(self):
        installer = self.manifests["Tapmira.TapmiraReceiver.installer.yaml"]
        self.assertEqual(installer["Installers"], [{
            "Architecture": "x64", "InstallerUrl": "https://example.com/dl/Tapmira_Setup_v1.2.3.exe",
            "InstallerSha256": hashlib.sha256(self.setup.read_bytes()).hexdigest().upper()}])
        self.assertEqual(installer["AppsAndFeaturesEntries"][0]["DisplayVersion"], "1.2.3")
        locale = self.manifests["Tapmira.TapmiraReceiver.locale.ko-KR.yaml"]
        self.assertEqual(locale["PublisherUrl"], "https://updates.example.org/")
        self.assertEqual(self.manifests["Tapmira.TapmiraReceiver.yaml"]["DefaultLocale"], locale["PackageLocale"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
