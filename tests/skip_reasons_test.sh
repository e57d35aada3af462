#!/usr/bin/env bash
# skip_reasons.sh over a log of three tests: a GoogleTest case skipped with a two-line reason, a
# script that skipped, and one that passed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cat >"$log" <<'LOG'
3/9 Test: Suite.Case
Output:
----------------------------------------------------------
[ RUN      ] Suite.Case
/src/case_test.cc:12: Skipped
locale de_DE.UTF-8
is not installed
[  SKIPPED ] Suite.Case (0 ms)
<end of output>
Test Pass Reason:
Skip regular expression found in output. Regex=[\[  SKIPPED \]]
----------------------------------------------------------
4/9 Test: Installed.package
Output:
----------------------------------------------------------
skipped: no dpkg-deb
<end of output>
Test Pass Reason:
Skip regular expression found in output. Regex=[skipped: no dpkg-deb]
----------------------------------------------------------
5/9 Test: Suite.Passes
Output:
----------------------------------------------------------
[       OK ] Suite.Passes (0 ms)
<end of output>
Test Passed.
LOG
expected='skipped Suite.Case: locale de_DE.UTF-8 is not installed
skipped Installed.package: no dpkg-deb'
got=$(bash "$here/skip_reasons.sh" "$log")
if [[ $got != "$expected" ]]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$got" >&2
  exit 1
fi
echo ok
