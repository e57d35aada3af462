#!/usr/bin/env bash
# The hub's Debian packages as Debian wants them.
#   debian_package_test.sh build    BUILD_DIR SOURCE_DIR   scripts/package makes them afresh
#   debian_package_test.sh contents BUILD_DIR SOURCE_DIR   lintian, the conffile, no Qt in the
#       headless package, the confined unit, the man page and the bash completion
#   debian_package_test.sh install  BUILD_DIR SOURCE_DIR   install, upgrade over an edited site
#       file, remove, purge on this machine (root only): nothing of the package's left in /etc
# Exit status 77: skipped, the reason printed.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
skip() {
  echo "skipped: $*"
  exit 77
}
fail=0
no() {
  echo "FAIL: $*"
  fail=1
}

command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null ||
  skip "no dpkg-deb or dpkg-shlibdeps (dpkg-dev, which scripts/setup installs)"
if [ "$mode" = build ]; then
  GRD_HUB_BUILD_DIR=$build "$source/scripts/package"
  exit 0
fi
hub_deb=$(ls "$build"/package/grd-hub_*.deb 2>/dev/null | tail -n 1) ||
  skip "no package in $build/package (the build step made none)"
window_deb=$(ls "$build"/package/grd-hub-window_*.deb 2>/dev/null | tail -n 1) || window_deb=
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case $mode in
  contents)
    command -v lintian >/dev/null || skip "no lintian (scripts/setup installs it)"
    version=$(dpkg-deb -f "$hub_deb" Version)
    for deb in "$hub_deb" $window_deb; do
      # Errors fail; warnings and notes are shown.
      lintian --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1 || true
      cat "$scratch/lintian"
      if grep -q '^E: ' "$scratch/lintian"; then no "lintian reports errors on $deb"; fi
      name=$(dpkg-deb -f "$deb" Package)
      dpkg-deb -x "$deb" "$scratch/$name"
      doc=$scratch/$name/usr/share/doc/$name
      grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
        "$doc/copyright" || no "$name has no machine-readable copyright"
      [ "$(zcat "$doc/changelog.Debian.gz" | head -n 1 | sed 's/.*(\(.*\)).*/\1/')" = "$version" ] ||
        no "$name's changelog does not start at $version"
    done

    # The site file is a conffile, shipped as packaging/grd-hub.toml.
    [ "$(dpkg-deb -I "$hub_deb" conffiles)" = /etc/grd-hub/grd-hub.toml ] ||
      no "the conffiles are not /etc/grd-hub/grd-hub.toml alone: $(dpkg-deb -I "$hub_deb" conffiles)"
    cmp -s "$scratch/grd-hub/etc/grd-hub/grd-hub.toml" "$source/packaging/grd-hub.toml" ||
      no "the package's site file is not packaging/grd-hub.toml"

    # The headless package pulls no Qt, nor does its program link it; the window's does.
    depends=$(dpkg-deb -f "$hub_deb" Depends)
    echo "grd-hub Depends: $depends"
    if [[ "$depends" == *libqt6* ]]; then no "grd-hub depends on Qt"; fi
    if readelf -d "$scratch/grd-hub/usr/bin/grd-hub" | grep -i 'NEEDED.*qt'; then
      no "usr/bin/grd-hub links Qt"
    fi
    if [ -n "$window_deb" ]; then
      depends=$(dpkg-deb -f "$window_deb" Depends)
      echo "grd-hub-window Depends: $depends"
      [[ "$depends" == *"grd-hub (= $version)"* && "$depends" == *libqt6widgets6* ]] ||
        no "grd-hub-window does not depend on grd-hub $version and Qt"
      [ -x "$scratch/grd-hub-window/usr/bin/grd-hub-window" ] || no "no usr/bin/grd-hub-window"
      dpkg-deb -c "$window_deb" | grep -q ' ./usr/bin/grd-hub$' && no "both packages hold grd-hub"
    fi

    # The unit is confined: systemd-analyze rates it 2.0 or lower.
    unit=$scratch/grd-hub/usr/lib/systemd/system/grd-hub.service
    if command -v systemd-analyze >/dev/null &&
      systemd-analyze security --offline=true "$unit" >"$scratch/security" 2>&1; then
      exposure=$(sed -n 's/.*Overall exposure level for grd-hub.service: \([0-9.]*\).*/\1/p' \
        "$scratch/security")
      echo "exposure: ${exposure:-none}"
      if [ -z "$exposure" ] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
        grep '✗' "$scratch/security"
        no "systemd-analyze security rates the unit ${exposure:-(no rating)}, above 2.0"
      fi
    else
      echo "no rating of the unit: systemd-analyze security --offline cannot run here"
    fi

    # The man page renders without a warning and names every command of the program.
    page=$scratch/grd-hub/usr/share/man/man1/grd-hub.1.gz
    if command -v man >/dev/null; then
      LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l "$page" >"$scratch/man.txt" 2>"$scratch/man.err" ||
        no "man -l $page failed"
      [ -s "$scratch/man.err" ] && { cat "$scratch/man.err"; no "the man page renders with warnings"; }
    else
      zcat "$page" | groff -man -Tutf8 -ww 2>"$scratch/man.err" >"$scratch/man.txt"
      [ -s "$scratch/man.err" ] && { cat "$scratch/man.err"; no "the man page renders with warnings"; }
    fi
    hub=$scratch/grd-hub/usr/bin/grd-hub
    for command in $("$hub" --help | awk '/^Subcommands:/ { s = 1; next } s && /^  [^ ]/ { print $1 }'); do
      grep -q "grd-hub $command" "$scratch/man.txt" || no "the man page has no grd-hub $command"
      for option in $("$hub" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -- "$option" "$scratch/man.txt" || no "the man page has no $option of $command"
      done
    done
    [ -L "$scratch/grd-hub-window/usr/share/man/man1/grd-hub-window.1.gz" ] || [ -z "$window_deb" ] ||
      no "grd-hub-window has no man page"

    # The bash completion offers the commands, their options and an option's choices.
    completion=$scratch/grd-hub/usr/share/bash-completion/completions/grd-hub
    complete_line() {
      bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _grd_hub
               echo "${COMPREPLY[*]}"' _ "$completion" "$@"
    }
    [[ " $(complete_line grd-hub '') " == *" run "*" alarms "* ]] || no "no completion of commands"
    [[ " $(complete_line grd-hub run --h) " == *" --headless "* ]] || no "no completion of --headless"
    [[ "$(complete_line grd-hub alarms ack --config x --n)" == --note ]] ||
      no "no completion of alarms ack's options"
    [[ "$(complete_line grd-hub cycle --log-level d)" == debug ]] || no "no completion of choices"
    ;;

  install)
    [ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
    command -v dpkg >/dev/null || skip "no dpkg"
    if dpkg-query -W -f='${Status}' grd-hub 2>/dev/null | grep -q installed; then
      skip "a grd-hub package is installed on this machine already; it is left alone"
    fi
    had_user=$(getent passwd grd-hub >/dev/null && echo yes || echo no)
    had_srv=$([ -e /srv/grd-hub ] && echo yes || echo no)
    cleanup() {
      dpkg --purge grd-hub-window grd-hub >/dev/null 2>&1 || true
      [ "$had_srv" = yes ] || rm -rf /srv/grd-hub
      if [ "$had_user" = no ] && getent passwd grd-hub >/dev/null; then userdel grd-hub || true; fi
      getent group grd-hub >/dev/null && [ "$had_user" = no ] && groupdel grd-hub 2>/dev/null || true
      rm -rf "$scratch"
    }
    trap cleanup EXIT
    site=/etc/grd-hub/grd-hub.toml

    dpkg -i "$hub_deb" || { no "dpkg -i $hub_deb failed"; exit 1; }
    cmp -s "$site" "$source/packaging/grd-hub.toml" || no "no $site as shipped"
    getent passwd grd-hub >/dev/null || no "no grd-hub user"
    [ -d /srv/grd-hub/c ] || no "no /srv/grd-hub/c"
    /usr/bin/grd-hub --version | grep -q '^grd-hub ' || no "the installed grd-hub does not run"
    # Without the window's package, `run` says where the window is.
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/grd-hub run --config "$site" 2>"$scratch/run.err" ||
      status=$?
    [ "$status" -eq 2 ] && grep -q grd-hub-window "$scratch/run.err" ||
      no "run without the window's package: status $status, $(cat "$scratch/run.err")"
    if [ -n "$window_deb" ]; then
      dpkg -i "$window_deb" || no "dpkg -i $window_deb failed"
      # grd-hub hands `run` to grd-hub-window, which wants a display.
      status=0
      env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/grd-hub run --config "$site" \
        2>"$scratch/run.err" || status=$?
      [ "$status" -eq 2 ] && grep -q "no display" "$scratch/run.err" ||
        no "run with the window's package: status $status, $(cat "$scratch/run.err")"
    fi

    # An edited site file outlives an upgrade (the same version again) and a remove.
    echo "# edited by the site" >>"$site"
    dpkg -i "$hub_deb" </dev/null || no "the upgrade failed"
    tail -n 1 "$site" | grep -q 'edited by the site' || no "the upgrade overwrote the edited $site"
    dpkg -r grd-hub-window grd-hub || no "dpkg -r failed"
    [ ! -e /usr/bin/grd-hub ] || no "remove left /usr/bin/grd-hub"
    tail -n 1 "$site" | grep -q 'edited by the site' || no "remove took the site file"

    # Purge: nothing of the package's is left under /etc (the user's entries in passwd and group
    # stay, as the owner of /srv/grd-hub, which stays too).
    dpkg --purge grd-hub-window grd-hub || no "dpkg --purge failed"
    left=$(find /etc -name '*grd-hub*' 2>/dev/null)
    [ -z "$left" ] || no "purge left $left"
    [ -d /srv/grd-hub ] || no "purge removed the site's folder /srv/grd-hub"
    ;;
  *)
    echo "usage: $0 build|contents|install BUILD_DIR SOURCE_DIR" >&2
    exit 2
    ;;
esac
[ "$fail" -eq 0 ] && echo "the packages pass: $mode"
exit "$fail"
