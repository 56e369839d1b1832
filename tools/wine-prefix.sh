#!/usr/bin/env bash
# Creates a fresh, quiet Wine prefix: no crash dialog, Korean font linked, no mouse acceleration.
set -eu
prefix=${1:?prefix folder}
export WINEPREFIX="$prefix"
. "$(dirname "$0")/wine-env.sh"
mkdir -p "$prefix"
wineboot --init </dev/null >/dev/null 2>&1
wineserver -k || true
wineserver -w || true
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Mouse' /v MouseSpeed /t REG_SZ /d 0 /f </dev/null >/dev/null 2>&1
font=/usr/share/fonts/truetype/nanum/NanumGothic.ttf
if [ -f "$font" ]; then
  cp "$font" "$prefix/drive_c/windows/Fonts/"
  for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI"; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v "$face" /t REG_MULTI_SZ /d 'NanumGothic.ttf,NanumGothic' /f </dev/null >/dev/null 2>&1
  done
  # Windows' own Korean faces, which programs name directly, are absent in Wine.
  for face in "Malgun Gothic" "맑은 고딕" "Gulim" "굴림"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d NanumGothic /f \
      </dev/null >/dev/null 2>&1
  done
fi
wineserver -k || true
wineserver -w || true
