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
# Hangul from NanumGothic, then the menu's signs from Symbola (outlines; Wine draws no
# colour-emoji fonts). Wine draws menus in NanumGothic itself, so it links to Symbola too.
# Wine 8 links fonts per UTF-16 unit: signs beyond U+FFFF (the lock, the arrows) stay boxes.
links=()
font=/usr/share/fonts/truetype/nanum/NanumGothic.ttf
if [ -f "$font" ]; then
  cp "$font" "$prefix/drive_c/windows/Fonts/"
  links+=('NanumGothic.ttf,NanumGothic')
fi
symbola=/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf
if [ -f "$symbola" ]; then
  cp "$symbola" "$prefix/drive_c/windows/Fonts/Symbola.ttf"
  links+=('Symbola.ttf,Symbola')
fi
if ((${#links[@]})); then
  data=""
  for l in "${links[@]}"; do data="${data:+$data\\0}$l"; done  # reg's REG_MULTI_SZ separator
  for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI"; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v "$face" /t REG_MULTI_SZ /d "$data" /f </dev/null >/dev/null 2>&1
  done
  if [ -f "$symbola" ]; then
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v NanumGothic /t REG_MULTI_SZ /d 'Symbola.ttf,Symbola' /f </dev/null >/dev/null 2>&1
  fi
fi
wineserver -k || true
wineserver -w || true
