#!/usr/bin/env bash
# Runs one end-to-end test script against the real executable, isolated: a private network
# namespace (loopback only, multicast on it; nothing leaves the machine, and port 3000 is
# ours alone), its own Xvfb display and a fresh Wine prefix copied from a template.
#   tools/e2e-run.sh <build/windows> <test.py> [unittest args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
script=$(cd "$(dirname "${2:?test script}")" && pwd)/$(basename "$2")
shift 2

if [ "${TAPMIRA_IN_NETNS:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    exec env TAPMIRA_IN_NETNS=1 unshare --net -- "$0" "$build" "$script" "$@"
  fi
  exec env TAPMIRA_IN_NETNS=1 unshare --user --map-root-user --net -- "$0" "$build" "$script" "$@"
fi

ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo 2>/dev/null || true

template="$build/e2e-prefix-template"
(
  flock 9
  # Made again whenever the recipe changed (fonts linked, settings), not only once.
  recipe=$(sha256sum "$here/wine-prefix.sh" | cut -d' ' -f1)
  if [ "$(cat "$template/.tapmira-ready" 2>/dev/null)" != "$recipe" ]; then
    rm -rf "$template"
    "$here/wine-prefix.sh" "$template" 9>&-
    echo "$recipe" >"$template/.tapmira-ready"
  fi
) 9>"$build/e2e-prefix-template.lock"

work=$(mktemp -d "${TMPDIR:-/tmp}/tapmira-e2e.XXXXXX")
export WINEPREFIX="$work/prefix"
cp -a "$template" "$WINEPREFIX"
. "$here/wine-env.sh"

exec 8>"$work/displayfd"
Xvfb -displayfd 8 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/displayfd")"

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Server and services detached from our pipes (CTest reads them).
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

export TAPMIRA_BUILD="$build" TAPMIRA_E2E_WORK="$work"
export PYTHONPATH="$(dirname "$script"):$(cd "$(dirname "$0")/.." && pwd)/tests/support${PYTHONPATH:+:$PYTHONPATH}"
# Debian's interpreter: the discovery peers are installed for it.
/usr/bin/python3 -u "$script" "$@"
