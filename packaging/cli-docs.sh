#!/bin/sh
# Writes the man page grd-hub(1) and grd-hub's bash completion from the program's own --help, so
# that both name every command and option the binary takes, as it takes them.
#   cli-docs.sh BINARY VERSION MAN_PAGE COMPLETION
set -eu
bin=$1
version=$2
man=$3
completion=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every command path, parents first ("", "db", "db init", ...), its help in a numbered file.
count=0
walk() {
  count=$((count + 1))
  help=$tmp/help.$count
  # shellcheck disable=SC2086 # a path is words
  "$bin" $1 --help >"$help"
  printf '%s|%s\n' "$help" "$1" >>"$tmp/paths"
  for sub in $(awk '/^Subcommands:/ { s = 1; next } /^[^ ]/ { s = 0 } s && /^  [^ ]/ { print $1 }' \
    "$help"); do
    walk "${1:+$1 }$sub"
  done
}
walk ""

# One record a line, fields split by tabs: D path description, U path usage, then P (positional),
# O (option) and S (command) with path, name and description.
while IFS='|' read -r help path; do
  awk -v path="$path" '
    function entry(line) {
      sub(/^  /, "", line)
      if (match(line, /  +/)) {
        name = substr(line, 1, RSTART - 1); text = substr(line, RSTART + RLENGTH)
      } else {
        name = line; text = ""
      }
    }
    function flush() {
      if (kind != "") printf "%s\t%s\t%s\t%s\n", kind, path, name, text
      kind = ""
    }
    NR == 1 { printf "D\t%s\t%s\n", path, $0; next }
    /^Usage: / { sub(/^Usage: /, ""); printf "U\t%s\t%s\n", path, $0; next }
    /^Positionals:/ { flush(); section = "P"; next }
    /^Options:/ { flush(); section = "O"; next }
    /^Subcommands:/ { flush(); section = "S"; next }
    /^[^ ]/ { flush(); section = ""; next }
    section != "" && /^   +[^ ]/ { sub(/^ +/, ""); text = text == "" ? $0 : text " " $0; next }
    section != "" && /^  [^ ]/ { flush(); entry($0); kind = section; next }
    END { flush() }
  ' "$help"
done <"$tmp/paths" >"$tmp/records"

# The man page.
awk -F '\t' -v version="$version" '
  function esc(s) { gsub(/\\/, "\\e", s); return s }
  function opt(s) { s = esc(s); gsub(/-/, "\\-", s); return s }
  # "--config TEXT" as bold flags and an italic value.
  function item(name,   flags, rest) {
    flags = name; rest = ""
    if (match(name, / /)) { flags = substr(name, 1, RSTART - 1); rest = substr(name, RSTART + 1) }
    flags = opt(flags)
    gsub(/,/, "\\fR, \\fB", flags)
    return "\\fB" flags "\\fR" (rest == "" ? "" : " \\fI" esc(rest) "\\fR")
  }
  function para(s) { s = esc(s); if (s ~ /^[.\047]/) s = "\\&" s; return s }
  { n++; kind[n] = $1; path[n] = $2; name[n] = $3; text[n] = $4 }
  $1 == "D" { desc[$2] = $3; order[++paths] = $2 }
  $1 == "U" { usage[$2] = $3 }
  END {
    print ".\\\" Made from grd-hub --help by packaging/cli-docs.sh at build time."
    print ".TH GRD-HUB 1 \"\" \"grd-hub " version "\" \"User Commands\""
    print ".SH NAME"
    print "grd-hub, grd-hub-window \\- central station of a drinking-water utility\\(aqs SCADA system"
    print ".SH SYNOPSIS"
    for (p = 1; p <= paths; p++) {
      if (usage[order[p]] ~ /SUBCOMMAND$/ && order[p] != "") continue
      print ".br"; print para(usage[order[p]])
    }
    print ".SH DESCRIPTION"
    print para(desc[""]) "."
    print ".PP"
    print "\\fBgrd-hub\\fR carries no operator window: \\fBgrd-hub run\\fR without \\fB\\-\\-headless\\fR"
    print "hands its command line to \\fBgrd-hub-window\\fR (package grd-hub-window), which takes"
    print "the same commands and options and shows the window."
    for (p = 1; p <= paths; p++) {
      c = order[p]
      if (p == 2) print ".SH COMMANDS"
      print (c == "" ? ".SH OPTIONS" : ".SS \"grd-hub " c "\"")
      if (c != "") { print para(desc[c]); print ".PP"; print "Usage: " para(usage[c]) }
      for (i = 1; i <= n; i++) {
        if (path[i] != c || kind[i] == "D" || kind[i] == "U") continue
        print ".TP"
        if (kind[i] == "O") print item(name[i])
        else if (kind[i] == "P") print "\\fI" esc(name[i]) "\\fR"
        else print "\\fB" esc(name[i]) "\\fR (\\fBgrd-hub " (c == "" ? "" : c " ") name[i] "\\fR)"
        print para(text[i])
      }
    }
    print ".SH FILES"
    print ".TP"
    print "\\fI./grd-hub.toml\\fR"
    print "The site file, unless \\fB\\-\\-config\\fR names another."
    print ".TP"
    print "\\fI/etc/grd-hub/grd-hub.toml\\fR"
    print "The site file of the service grd-hub.service."
    print ".TP"
    print "\\fI/usr/share/grd-hub/grd-hub.toml.example\\fR"
    print "Every key of a site file, explained."
    print ".SH SEE ALSO"
    print "\\fBsystemctl\\fR(1), \\fBsystemd.exec\\fR(5)"
  }
' "$tmp/records" >"$man"

# The bash completion: the commands of each command path, their options, the choices of an option
# that has them; files where a value or a positional is wanted.
awk -F '\t' '
  function key(p) { gsub(/ /, "/", p); return p == "" ? "" : "/" p }
  { path = key($2) }
  $1 == "D" { words[path] = ""; paths[++count] = path }
  $1 == "S" { words[path] = words[path] " " $3; commands = commands "|" path "/" $3 }
  $1 == "O" {
    split($3, parts, " "); n = split(parts[1], flags, ",")
    for (i = 1; i <= n; i++) words[path] = words[path] " " flags[i]
    value = substr($3, length(parts[1]) + 2)
    if (value == "" || value == "REQUIRED") next
    for (i = 1; i <= n; i++) {
      if (match(value, /\{[^}]*\}/)) {
        choices = substr(value, RSTART + 1, RLENGTH - 2); gsub(/,/, " ", choices)
        choice[path " " flags[i]] = choices
      } else {
        files = files "|\"" path " " flags[i] "\""
      }
    }
  }
  END {
    print "# bash completion of grd-hub and grd-hub-window, made from grd-hub --help."
    print "_grd_hub() {"
    print "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} path= i words="
    print "  for ((i = 1; i < COMP_CWORD; i++)); do"
    print "    case $path/${COMP_WORDS[i]} in"
    print "      " substr(commands, 2) ") path=$path/${COMP_WORDS[i]} ;;"
    print "    esac"
    print "  done"
    print "  case \"$path $prev\" in"
    for (k in choice) print "    \"" k "\") COMPREPLY=($(compgen -W \"" choice[k] "\" -- \"$cur\")); return ;;"
    if (files != "") print "    " substr(files, 2) ") COMPREPLY=(); return ;;"
    print "  esac"
    print "  case $path in"
    for (p = 1; p <= count; p++) print "    \"" paths[p] "\") words=\"" substr(words[paths[p]], 2) "\" ;;"
    print "  esac"
    print "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))"
    print "}"
    print "complete -o default -F _grd_hub grd-hub grd-hub-window"
  }
' "$tmp/records" >"$completion"
