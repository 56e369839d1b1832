#!/usr/bin/env bash
# Runs every test on a fresh machine: installs what is missing, builds the three
# configurations and runs native unit and loopback tests, the unit tests cross-built and run
# under Wine, the end-to-end tests of the real executable under Wine in Xvfb, and the
# fuzz targets (bounded) with the unit tests again under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
# The tree is in the project's own format (.clang-format); a file that is not fails the run.
echo "== format"
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
  echo "unformatted code: run clang-format -i on the files above"
  exit 1
fi
jobs=$(nproc)
werror=-DTAPMIRA_WERROR=ON
status=0
# A throwaway code-signing certificate for this run only: the Windows build signs the exe and
# the setup program with it, and CTest checks both signatures.
signing=build/ci-signing
rm -rf "$signing" && mkdir -p "$signing"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tapmira CI throwaway signing" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" \
  -keyout "$signing/key.pem" -out "$signing/cert.pem" >/dev/null 2>&1
windows_signing=(-DTAPMIRA_SIGN_CERT="$PWD/$signing/cert.pem" -DTAPMIRA_SIGN_KEY="$PWD/$signing/key.pem")
for preset in native windows fuzz; do
  extra=()
  [ "$preset" = windows ] && extra=("${windows_signing[@]}")
  cmake --preset "$preset" $werror "${extra[@]}" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in native windows fuzz; do
  echo "== tests: $preset"
  # Under Wine a loaded machine has now and then crashed or hung a test process that passes
  # alone (seen once each in long parallel runs); such a test runs once more, and both runs
  # stay in the output. A test that fails twice fails the run.
  retry=()
  [ "$preset" = windows ] && retry=(--repeat until-pass:2)
  ctest --preset "$preset" -j "$jobs" --no-tests=error "${retry[@]}" 2>&1 | tee "build/ctest-$preset.log" ||
    status=1
  if [ "$preset" = windows ]; then
    # A pass on the second run is still a finding: name each such test.
    rerun=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(\*\*\*|Exception|SEGFAULT|Timeout)' \
      "build/ctest-$preset.log" | sed -E 's/^.*Test +#[0-9]+: ([^ ]+).*$/\1/' | sort -u || true)
    if [ -n "$rerun" ]; then
      echo "== windows tests that failed once and ran again:"
      echo "$rerun" | sed 's/^/   /'
    fi
  fi
  if [ "$preset" = fuzz ]; then
    echo "== executions per fuzz target"
    awk '/^[0-9]+\/[0-9]+ Test: fuzz\./ {t = $3}
         /^stat::number_of_executed_units:/ && t != "" {print "   " t ": " $2; t = ""}' \
      build/fuzz/Testing/Temporary/LastTest.log || true
  fi
done
exit $status
