#!/usr/bin/env python3
"""Writes the update feed for the setup program just built.

    tools/release.py BASE_URL [BUILD_DIR]

BASE_URL is the public HTTPS address the setup program will be published under (the folder,
not the file). BUILD_DIR defaults to build/windows. The version is the one that build was
configured with (TAPMIRA_APP_VERSION); the feed is written beside the setup program as
server_versions.json: {"win": {"latest", "url", "sha256"}}, and SHA256SUMS.txt, the digests
of the setup program and of the TapmiraReceiver.exe it installs (as sha256sum writes them),
for people to check a file their antivirus holds. Publish all three together."""
import hashlib
import json
import pathlib
import re
import sys
import urllib.parse


def configured_version(build: pathlib.Path) -> str:
    cache = (build / "CMakeCache.txt").read_text("utf-8")
    m = re.search(r"^TAPMIRA_APP_VERSION:STRING=(.*)$", cache, re.M)
    if not m:
        sys.exit(f"{build}: not a configured build folder (no TAPMIRA_APP_VERSION)")
    return m.group(1).strip()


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
    version = configured_version(build)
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
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
