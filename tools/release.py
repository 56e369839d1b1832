#!/usr/bin/env python3
"""Writes the update feed, the digests and the package manager's manifests for the setup
program just built.

    tools/release.py BASE_URL [BUILD_DIR]

BASE_URL is the public HTTPS address the setup program will be published under (the folder,
not the file). BUILD_DIR defaults to build/windows. The version is the one that build was
configured with (TAPMIRA_APP_VERSION); the feed is written beside the setup program as
server_versions.json: {"win": {"latest", "url", "sha256"}}, and SHA256SUMS.txt, the digests
of the setup program and of the TapmiraReceiver.exe it installs (as sha256sum writes them),
for people to check a file their antivirus holds. Publish all three together.

The Windows Package Manager's three manifests of the release (version, installer and the
ko-KR default locale, schema 1.10.0) go to winget/manifests/t/Tapmira/TapmiraReceiver/VERSION/
in BUILD_DIR, the folder they take in the community repository. The publisher's page is the
site of the build's update feed (TAPMIRA_UPDATE_FEED_URL); the Apps entry they name is the one
installer/tapmira.nsi writes."""
import hashlib
import json
import pathlib
import re
import sys
import urllib.parse

import yaml

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = "Tapmira.TapmiraReceiver"
LOCALE = "ko-KR"
MANIFEST_VERSION = "1.10.0"
# The setup program's own switches (NSIS): no pages, and the folder, unquoted and last.
SWITCHES = {"Silent": "/S", "SilentWithProgress": "/S", "InstallLocation": "/D=<INSTALLPATH>"}


def configured(build: pathlib.Path, name: str) -> str:
    cache = (build / "CMakeCache.txt").read_text("utf-8")
    m = re.search(rf"^{name}:STRING=(.*)$", cache, re.M)
    if not m:
        sys.exit(f"{build}: not a configured build folder (no {name})")
    return m.group(1).strip()


def setup_defines() -> dict:
    """The setup script's own names: its Apps entry's key, the program's name, the publisher."""
    text = (ROOT / "installer" / "tapmira.nsi").read_text("utf-8")
    return dict(re.findall(r'^!define (\w+) "([^"$]*)"$', text, re.M))


def winget_manifests(version: str, url: str, sha256: str, site: str) -> dict:
    """{file name: document} of the three manifests."""
    setup = setup_defines()
    product_code = setup["ARP_KEY"].rsplit("\\", 1)[-1]
    head = {"PackageIdentifier": PACKAGE, "PackageVersion": version}
    tail = {"ManifestVersion": MANIFEST_VERSION}
    return {
        f"{PACKAGE}.yaml": {**head, "DefaultLocale": LOCALE, "ManifestType": "version", **tail},
        f"{PACKAGE}.installer.yaml": {
            **head,
            "MinimumOSVersion": "10.0.0.0",
            "InstallerType": "nullsoft",
            "Scope": "machine",
            "InstallModes": ["interactive", "silent", "silentWithProgress"],
            "InstallerSwitches": SWITCHES,
            "UpgradeBehavior": "install",
            # The setup starts as the user and asks for elevation itself.
            "ElevationRequirement": "elevatesSelf",
            "ProductCode": product_code,
            "AppsAndFeaturesEntries": [{"DisplayName": setup["APP_NAME"], "Publisher": setup["PUBLISHER"],
                                        "DisplayVersion": version, "ProductCode": product_code}],
            "Installers": [{"Architecture": "x64", "InstallerUrl": url, "InstallerSha256": sha256.upper()}],
            "ManifestType": "installer", **tail,
        },
        f"{PACKAGE}.locale.{LOCALE}.yaml": {
            **head,
            "PackageLocale": LOCALE,
            "Publisher": setup["PUBLISHER"],
            "PublisherUrl": f"https://{site}/",
            "PackageName": setup["APP_NAME"],
            "License": "Proprietary",
            "ShortDescription": "휴대폰의 Tapmira 앱으로 이 PC의 마우스와 키보드를 조종하게 해 주는 알림 영역 프로그램",
            "Moniker": "tapmira",
            "Tags": ["remote-control", "mouse", "keyboard", "리모컨"],
            "ManifestType": "defaultLocale", **tail,
        },
    }


def sha256_of(path: pathlib.Path) -> str:
    digest = hashlib.sha256()
    with path.open("rb") as f:
        for block in iter(lambda: f.read(65536), b""):
            digest.update(block)
    return digest.hexdigest()


def main(argv) -> int:
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    base = argv[1]
    parts = urllib.parse.urlsplit(base)
    # The receiver refuses anything but HTTPS; a query or fragment would end up inside the path.
    if parts.scheme != "https" or not parts.netloc or parts.query or parts.fragment or re.search(r"[\s\"\\]", base):
        sys.exit(f"the base address must be a plain https:// address, not {base!r}")
    build = pathlib.Path(argv[2] if len(argv) == 3 else pathlib.Path(__file__).parent.parent / "build/windows")
    version = configured(build, "TAPMIRA_APP_VERSION")
    site = urllib.parse.urlsplit(configured(build, "TAPMIRA_UPDATE_FEED_URL")).netloc
    setup = build / f"Tapmira_Setup_v{version}.exe"
    if not setup.is_file():
        sys.exit(f"{setup} is missing: build the 'installer' target first")
    exe = build / "TapmiraReceiver.exe"
    if not exe.is_file():
        sys.exit(f"{exe} is missing: build the 'installer' target first")
    feed = {"win": {"latest": version, "url": base.rstrip("/") + "/" + setup.name, "sha256": sha256_of(setup)}}
    out = build / "server_versions.json"
    out.write_text(json.dumps(feed, indent=2) + "\n", "utf-8")
    print(f"{out}: {feed['win']['url']} ({feed['win']['sha256']})")
    sums = build / "SHA256SUMS.txt"
    sums.write_text("".join(f"{sha256_of(f)}  {f.name}\n" for f in (setup, exe)), "utf-8")
    print(f"{sums}: {setup.name}, {exe.name}")
    folder = build / "winget" / "manifests" / PACKAGE[0].lower() / PACKAGE.replace(".", "/") / version
    folder.mkdir(parents=True, exist_ok=True)
    for name, document in winget_manifests(version, feed["win"]["url"], feed["win"]["sha256"], site).items():
        (folder / name).write_text(yaml.safe_dump(document, sort_keys=False, allow_unicode=True), "utf-8")
    print(f"{folder}: the package manager's manifests")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
