#!/usr/bin/env bash
# Builds the receiver and runs it under Wine. Uses the current X display, or starts Xvfb
# when there is none. Its data folder is in the Wine prefix (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target TapmiraReceiver -j "$(nproc)"
export WINEPREFIX="${TAPMIRA_WINEPREFIX:-$PWD/build/wineprefix-run}"
. tools/wine-env.sh
[ -f "$WINEPREFIX/.tapmira-ready" ] || { tools/wine-prefix.sh "$WINEPREFIX" && touch "$WINEPREFIX/.tapmira-ready"; }
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :77 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  trap 'kill $! 2>/dev/null' EXIT
  export DISPLAY=:77
  sleep 1
fi
echo "Receiver on UDP port 3000; data folder: $WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/TapmiraServer"
wine build/windows/TapmiraReceiver.exe
