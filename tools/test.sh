#!/usr/bin/env bash
# Runs every test on a fresh machine: installs what is missing, builds the three
# configurations and runs native unit and loopback tests, the unit tests cross-built and run
# under Wine, the end-to-end tests of the real executable under Wine in Xvfb, and the
# fuzz targets (bounded) with the unit tests again under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
werror=-DTAPMIRA_WERROR=ON
status=0
for preset in native windows fuzz; do
  cmake --preset "$preset" $werror >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in native windows fuzz; do
  echo "== tests: $preset"
  ctest --preset "$preset" -j "$jobs" --no-tests=error || status=1
  if [ "$preset" = fuzz ]; then
    echo "== executions per fuzz target"
    awk '/^[0-9]+\/[0-9]+ Test: fuzz\./ {t = $3}
         /^stat::number_of_executed_units:/ && t != "" {print "   " t ": " $2; t = ""}' \
      build/fuzz/Testing/Temporary/LastTest.log || true
  fi
done
exit $status
