#!/usr/bin/env bash
# The hub as installed runs from its own files only: its demo's first cycle puts the maps, the
# stylesheets and the local chart loader into the site's data folder and writes the pages there.
#   installed_hub_test.sh install BUILD_DIR SOURCE_DIR   cmake --install into a temporary prefix
#   installed_hub_test.sh package BUILD_DIR SOURCE_DIR   scripts/package, then dpkg-deb -x
# The package case makes the package afresh (seconds on a built tree); it skips without dpkg-dev.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
scratch=$(mktemp -d)
hub_pid=
cleanup() {
  if [ -n "$hub_pid" ]; then kill -KILL "$hub_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

case $mode in
  install)
    cmake --install "$build" --prefix "$scratch/usr" >/dev/null
    ;;
  package)
    if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
      echo "skipped: no dpkg-deb or dpkg-shlibdeps (dpkg-dev, which scripts/setup installs)"
      exit 0
    fi
    deb=$(GRD_HUB_BUILD_DIR=$build "$source/scripts/package" | tail -n 1)
    echo "unpacking $deb"
    dpkg-deb -x "$deb" "$scratch"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    if [[ "$depends" != *libc6* ]]; then
      echo "FAIL: the package's dependencies do not come from its libraries"
      exit 1
    fi
    if [[ "$depends" != *libjs-dygraphs* ]]; then
      echo "FAIL: the package does not depend on libjs-dygraphs, the local chart loader's library"
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 install|package BUILD_DIR SOURCE_DIR" >&2
    exit 2
    ;;
esac

fail=0
hub=$scratch/usr/bin/grd-hub
shared=$scratch/usr/share/grd-hub
chart_files="chart-loader.js dygraph.min.js dygraph.min.css"
for f in grd-hub.toml.example newstyle.css ALBstyle.css air.jpg kalba-area.jpg ALBarea.jpg \
  $chart_files; do
  [ -f "$shared/$f" ] || { echo "FAIL: $shared/$f is not there"; fail=1; }
done
# The chart library is Debian's own file, linked rather than copied.
for f in dygraph.min.js dygraph.min.css; do
  [ "$(readlink "$shared/$f")" = "/usr/share/javascript/dygraphs/$f" ] ||
    { echo "FAIL: $shared/$f does not link Debian's libjs-dygraphs"; fail=1; }
done
if grep -qF "$source/assets" "$hub"; then
  echo "FAIL: the binary names the source tree's assets"
  fail=1
fi

# The service's user and folders, as the package's postinst makes them, in a scratch root.
for f in usr/lib/systemd/system/grd-hub.service usr/lib/sysusers.d/grd-hub.conf \
  usr/lib/tmpfiles.d/grd-hub.conf etc/grd-hub/grd-hub.toml usr/share/man/man1/grd-hub.1.gz \
  usr/share/bash-completion/completions/grd-hub usr/share/doc/grd-hub/copyright \
  usr/share/doc/grd-hub/changelog.Debian.gz; do
  [ -f "$scratch/$f" ] || { echo "FAIL: $scratch/$f is not there"; fail=1; }
done
if command -v systemd-sysusers >/dev/null && command -v systemd-tmpfiles >/dev/null; then
  root=$scratch/root
  mkdir -p "$root/etc"
  systemd-sysusers --root="$root" "$scratch/usr/lib/sysusers.d/grd-hub.conf"
  systemd-tmpfiles --root="$root" --create "$scratch/usr/lib/tmpfiles.d/grd-hub.conf"
  grep -q '^grd-hub:.*:/srv/grd-hub:/usr/sbin/nologin$' "$root/etc/passwd" ||
    { echo "FAIL: no grd-hub user from sysusers.d"; fail=1; }
  for d in srv/grd-hub/c srv/grd-hub/e; do
    [ -d "$root/$d" ] || { echo "FAIL: no /$d from tmpfiles.d"; fail=1; }
  done
fi
if [ "$mode" = package ]; then
  dpkg-deb -e "$deb" "$scratch/control"
  [ -x "$scratch/control/postinst" ] && sh -n "$scratch/control/postinst" ||
    { echo "FAIL: the package has no postinst that sh reads"; fail=1; }
fi

# grd-hub carries no Qt: `run` without --headless goes to grd-hub-window beside it, which wants a
# display, or, where it is not installed, says where the window is.
if readelf -d "$hub" | grep -qi 'NEEDED.*qt'; then
  echo "FAIL: $hub links Qt"
  fail=1
fi
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$hub" run >/dev/null 2>"$scratch/run.err" ||
  status=$?
expected="cannot be started"
[ -x "$scratch/usr/bin/grd-hub-window" ] && expected="no display"
if [ "$status" -ne 2 ] || ! grep -q "$expected" "$scratch/run.err"; then
  echo "FAIL: run without --headless: status $status, not \"$expected\": $(cat "$scratch/run.err")"
  fail=1
fi

# The example site file is a site file the hub accepts: a cycle runs on it (its tasks find an
# empty site, so they are abandoned and reported).
mkdir -p "$scratch/example/site/c" "$scratch/example/site/e"
cp "$shared/grd-hub.toml.example" "$scratch/example/grd-hub.toml"
(cd "$scratch/example" && env -u GRD_HUB_ASSETS "$hub" cycle --at "2020-12-07 10:05:05" \
  >cycle.out 2>cycle.err) || true
if ! grep -q "Minute cycle done" "$scratch/example/cycle.err"; then
  echo "FAIL: the example site file was not accepted"
  cat "$scratch/example/cycle.err"
  fail=1
fi

# The demo, away from the source and build trees, with no folder named in the environment; its
# first cycle done, SIGINT ends it.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
site=$scratch/site
mkdir -p "$scratch/elsewhere"
# Where the machine allows it (root, mount namespaces), the source tree's assets and the build
# tree's copy are hidden from the demo under empty folders mounted over them.
hide=()
if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
  hide=(unshare -m --propagation private sh -c \
    'mount -t tmpfs none "$0" && mount -t tmpfs none "$1" && shift && exec "$@"' \
    "$source/assets" "$build/share")
  echo "the source tree's assets and the build tree's share folder are hidden from the demo"
fi
(cd "$scratch/elsewhere" && exec "${hide[@]}" env -u GRD_HUB_ASSETS "$hub" demo --dir "$site" \
  --port "$port" >"$scratch/demo.out" 2>"$scratch/demo.err") &
hub_pid=$!
until grep -q "main page:" "$scratch/demo.out"; do
  if ! kill -0 "$hub_pid" 2>/dev/null; then
    echo "FAIL: the demo ended before its first cycle"
    cat "$scratch/demo.err"
    exit 1
  fi
  sleep 0.2
done
# Its own server answers /health (200 after the first cycle) and /metrics.
health=$(/usr/bin/python3 - "$port" <<'PY' || true
import json, sys, urllib.request
port = sys.argv[1]
with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=10) as answer:
    body = json.load(answer)
    print(answer.status, body["status"], len(body["plant_feeds"]))
with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as answer:
    print("metrics", "grd_hub_cycles_total" in answer.read().decode())
PY
)
echo "health: $health"
[[ "$health" == "200 ok 4"*"metrics True" ]] || { echo "FAIL: /health or /metrics"; fail=1; }
kill -INT "$hub_pid"
status=0
wait "$hub_pid" || status=$?
hub_pid=
[ "$status" -eq 0 ] || { echo "FAIL: the demo exited with $status after SIGINT"; fail=1; }

data=$(dirname "$(find "$site" -name new.html -print -quit)")
if [ "$data" = . ]; then
  echo "FAIL: no new.html written in $site"
  exit 1
fi
for f in new.html ALB.html newstyle.css ALBstyle.css air.jpg kalba-area.jpg ALBarea.jpg \
  $chart_files; do
  if [ ! -f "$data/$f" ]; then
    echo "FAIL: $data/$f is not there"
    fail=1
  fi
done
for f in newstyle.css kalba-area.jpg chart-loader.js dygraph.min.js; do
  cmp -s "$shared/$f" "$data/$f" || { echo "FAIL: $data/$f is not the shipped copy"; fail=1; }
done
chart=$(find "$data/radwin" -name '*.html' -print -quit)
if [ -z "$chart" ] || ! grep -q '^src = "/.*/data/chart-loader.js"></script>' "$chart"; then
  echo "FAIL: the demo's chart page ${chart:-(none)} does not name the local chart loader"
  fail=1
fi
if grep -q "not installed" "$scratch/demo.err"; then
  echo "FAIL: the demo reported static files it could not install"
  grep "not installed" "$scratch/demo.err"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "the $mode hub ran its first cycle from $scratch/usr alone"
exit "$fail"
