#!/bin/bash
# The hub's resident memory under many clients asking /api/history for its most rows (10,000 a
# answer): a real hub process (run --headless --serve) on the scale site of bench_minute_cycle,
# whose history is given 12,000 readings (24,000 rows) of one booster. Prints the resident size
# before the clients, at its peak while they ask, and after they are done, with the answers'
# status codes. Goal: the size after stays within 50 MB of the size before.
#
# Only the loopback is asked; every client asks a bounded number of times; the hub started here is
# stopped at the end.
#
# Usage: bench/history_answers_memory.sh [--hub BINARY] [--build DIR] [--clients N] [--rounds N]
#                                        [--dir SITE] [--port PORT]
set -euo pipefail

build=build
hub=
clients=64
rounds=5
site=/tmp/grd-hub-history-memory
port=6093
while [ $# -gt 0 ]; do
  case "$1" in
    --hub) hub=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --dir) site=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
hub=${hub:-$build/app/grd-hub}
[ -x "$hub" ] || { echo "no hub binary at $hub" >&2; exit 2; }
[ "$clients" -le 256 ] && [ "$rounds" -le 100 ] || { echo "at most 256 clients, 100 rounds" >&2; exit 2; }

"$build/bench/bench_minute_cycle" --make-only --dir "$site" >/dev/null
config=$site/grd-hub.toml

# A first cycle makes the history file; then one booster gets its long past.
"$hub" cycle --config "$config" --at "2026-03-10 10:35:05" --force >/dev/null 2>&1 || true
history=$(find "$site" -name history.sqlite | head -n 1)
[ -n "$history" ] || { echo "no history.sqlite below $site" >&2; exit 1; }
# Times are kept as local time in seconds from 1970: the readings lie in the last 20 days, well
# inside what the history keeps.
python3 - "$history" <<'EOF'
import calendar, sqlite3, sys, time
start = (calendar.timegm(time.localtime()) - 20 * 86400) // 60 * 60
db = sqlite3.connect(sys.argv[1])
db.execute("""
INSERT OR IGNORE INTO readings (minute, thing, reported, cycle, vals)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000)
SELECT (?1 + i * 60) / 60, t.id, ?1 + i * 60, ?1 + i * 60,
       '{"P1Val":["1.5",1.5],"P2Val":["2.25",2.25]}'
FROM n, things t WHERE t.kind = 'booster' AND t.name = 'BP0001'""", (start,))
db.commit()
EOF

log=$(mktemp)
results=$(mktemp -d)
"$hub" run --headless --serve "127.0.0.1:$port" --config "$config" >"$log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$log" "$results"
}
trap cleanup EXIT

rss() { awk '/^VmRSS/ { print int($2 / 1024) }' "/proc/$pid/status"; }

url="http://127.0.0.1:$port"
for _ in $(seq 1 120); do
  if curl -s -m 2 "$url/health" | grep -q '"last_cycle": {'; then break; fi
  sleep 0.5
done
curl -s -m 2 "$url/health" | grep -q '"last_cycle": {' || { echo "the hub ran no cycle" >&2; exit 1; }
sleep 3
before=$(rss)

query="$url/api/history?kind=booster&name=BP0001"
rows=$(curl -s -m 30 "$query" | grep -o '"field"' | wc -l)
seconds=$(curl -s -m 30 -o /dev/null -w '%{time_total}' "$query")
for c in $(seq 1 "$clients"); do
  (
    # As the live view does: a 503 is asked again after its Retry-After (at most 30 times).
    for _ in $(seq 1 "$rounds"); do
      for _ in $(seq 1 30); do
        code=$(curl -s -m 60 -o /dev/null -w '%{http_code}' "$query" || echo 000)
        if [ "$code" = 503 ]; then
          echo 503-then-again
          sleep 1
        else
          echo "$code"
          break
        fi
      done
    done >"$results/$c"
  ) &
done
peak=$before
while [ "$(jobs -rp | grep -vc "^$pid$")" -gt 0 ]; do
  now=$(rss)
  [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.1
done
wait_for_children() {
  for job in $(jobs -rp); do [ "$job" = "$pid" ] || wait "$job"; done
}
wait_for_children
sleep 5
after=$(rss)

echo "rows in one answer:   $rows ($seconds s alone)"
echo "answers:              $(cat "$results"/* | sort | uniq -c | awk '{ printf "%s x %s  ", $1, $2 }')"
echo "resident before (MB): $before"
echo "resident peak (MB):   $peak"
echo "resident after (MB):  $after"
echo "after - before (MB):  $((after - before))"
