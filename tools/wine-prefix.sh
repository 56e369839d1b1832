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
# colour-emoji fonts). Wine draws menus in NanumGothic itself, and the default (bold) item in
# the system's NanumGothicBold, so both link to Symbola too.
# Wine 8 looks glyphs up per UTF-16 unit, so a sign beyond U+FFFF is two boxes in any font.
# The prefix's Symbola therefore also maps the units of U+1F400..U+1F7FF (the lock, the
# arrows): lead unit D83D to an empty glyph, each trail unit to its sign. Only the test
# machine's drawing changes; the titles' bytes are the unit tests' business.
links=()
font=/usr/share/fonts/truetype/nanum/NanumGothic.ttf
if [ -f "$font" ]; then
  cp "$font" "$prefix/drive_c/windows/Fonts/"
  links+=('NanumGothic.ttf,NanumGothic')
fi
symbola=/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf
if [ -f "$symbola" ]; then
  if ! /usr/bin/python3 - "$symbola" "$prefix/drive_c/windows/Fonts/Symbola.ttf" <<'EOF'
import sys
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph
font = TTFont(sys.argv[1])
for table in ("hdmx", "LTSH", "VDMX"):  # per-glyph tables the new glyph would not match
    if table in font:
        del font[table]
signs = font.getBestCmap()
font["glyf"].glyphs["lead.D83D"] = Glyph()
font["hmtx"].metrics["lead.D83D"] = (0, 0)
font.setGlyphOrder(font.getGlyphOrder() + ["lead.D83D"])
for sub in font["cmap"].tables:
    if sub.isUnicode() and sub.format in (4, 12):  # FreeType picks the format 12 one
        sub.cmap[0xD83D] = "lead.D83D"
        for k in range(0x400):
            if 0x1F400 + k in signs:
                sub.cmap[0xDC00 + k] = signs[0x1F400 + k]
font.save(sys.argv[2])
EOF
  then
    echo "wine-prefix: Symbola not extended (python3-fonttools?), signs beyond U+FFFF stay boxes" >&2
    cp "$symbola" "$prefix/drive_c/windows/Fonts/Symbola.ttf"
  fi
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
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v NanumGothicBold /t REG_MULTI_SZ /d 'Symbola.ttf,Symbola' /f </dev/null >/dev/null 2>&1
  fi
fi
wineserver -k || true
wineserver -w || true
