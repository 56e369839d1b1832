#!/usr/bin/env bash
# Runs one Windows program under Wine for the cross-built tests. Uses TAPMIRA_WINEPREFIX
# (made by tools/wine-prefix.sh) so tests never touch a user's own prefix.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="${TAPMIRA_WINEPREFIX:-$here/../build/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || "$here/wine-prefix.sh" "$WINEPREFIX" >/dev/null 2>&1
# Wine's services must not inherit our pipes, or the caller waits for them forever.
wineserver -p >/dev/null 2>&1 </dev/null
exec wine "$@"
