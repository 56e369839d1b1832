#!/usr/bin/env bash
# Runs one Windows program under Wine for the cross-built tests. Uses TAPMIRA_WINEPREFIX
# (made by tools/wine-prefix.sh) so tests never touch a user's own prefix.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="${TAPMIRA_WINEPREFIX:-$here/../build/wineprefix}"
. "$here/wine-env.sh"
mkdir -p "$(dirname "$WINEPREFIX")"
# Parallel tests share one prefix; the first one makes it.
(
  flock 9
  [ -f "$WINEPREFIX/.tapmira-ready" ] || { "$here/wine-prefix.sh" "$WINEPREFIX" >/dev/null 2>&1 9>&- && touch "$WINEPREFIX/.tapmira-ready"; }
) 9>"$WINEPREFIX.lock"
# Wine's background services must not inherit our pipes, or whoever reads them (CTest)
# waits for ever: start the server and its services detached first.
(
  flock 9
  # (fd 9 closed: a persistent server holding it would hold the lock for ever)
  wineserver -p >/dev/null 2>&1 </dev/null 9>&-
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
) 9>"$WINEPREFIX.lock"
exec wine "$@"
