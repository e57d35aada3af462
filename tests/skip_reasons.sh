#!/usr/bin/env bash
# Why each skipped test was skipped: CTest marks a test skipped and shows none of its output, so
# its reason is read back from the run's log (LastTest.log). One line a skipped test:
#   skipped <test>: <reason>
# A GoogleTest case's reason is the text after its "Skipped" line; a script's, its line that says
# "skipped". Prints nothing when nothing was skipped.
set -euo pipefail
log=${1:?usage: skip_reasons.sh BUILD/Testing/Temporary/LastTest.log}
[[ -r $log ]] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reason = ""; inOut = 0; gt = 0; next }
  /^Output:$/ { inOut = 1; next }
  /^<end of output>$/ { inOut = 0; next }
  inOut && /: Skipped$/ { gt = 1; next }
  inOut && gt && /^\[  SKIPPED \]/ { gt = 0; next }
  inOut && gt { reason = reason (reason == "" ? "" : " ") $0; next }
  inOut && reason == "" && tolower($0) ~ /skipped: / { r = $0; sub(/.*[Ss]kipped: /, "", r); reason = r; next }
  /^Skip regular expression found in output/ || /^Test Skipped/ {
    print "skipped " name ": " (reason == "" ? "(the test gave no reason)" : reason)
  }
' "$log"
