#!/usr/bin/env bash
# `grd-hub cycle --at` on a site made by hand: lists made with the sqlite3 tool, station files
# and an export written with printf. Usage: cycle_on_hand_made_site.sh GRD_HUB_BINARY
set -euo pipefail
hub=$1
site=$(mktemp -d)
trap 'rm -rf "$site"' EXIT
cd "$site"

app=e/dropbox/pusat/program/grd-hub
mkdir -p c e/log/logger "$app/data/radwin" e/dropbox/Booster/bp01/data e/dropbox/alb01/data \
  e/dropbox/IPA/ipa01/data c/radwin/data/wims
cat > grd-hub.toml <<'TOML'
app_folder = 'E:\dropbox\pusat\program\grd-hub'
work_dir = 'e:\log'
[drives]
c = 'c'
e = 'e'
TOML

stations='(file TEXT, lokasi TEXT, time DATETIME, posx INTEGER, posy INTEGER,
  p1lbl TEXT, p2lbl TEXT, lev1lbl TEXT, lev2lbl TEXT, p1val TEXT, p2val TEXT, lev1val TEXT,
  lev2val TEXT, p1line SMALLINT, p2line SMALLINT, lev1line SMALLINT, lev2line SMALLINT,
  p1lstart SMALLINT, p2lstart SMALLINT, lev1lstart SMALLINT, lev2lstart SMALLINT,
  p1long SMALLINT, p2long SMALLINT, lev1long SMALLINT, lev2long SMALLINT)'
settings="2, 2, 3, 1, 7, 12, 7, 4, 4, 3, 3, 2"
sqlite3 e/log/BPLIST.mdb "CREATE TABLE booster $stations;
  INSERT INTO booster (file, p1line, p2line, lev1line, lev2line, p1lstart, p2lstart, lev1lstart,
    lev2lstart, p1long, p2long, lev1long, lev2long) VALUES ('bp01', $settings);"
sqlite3 e/log/ALBPLIST.mdb "CREATE TABLE BOOSTER $stations;
  INSERT INTO BOOSTER (file, p1line, p2line, lev1line, lev2line, p1lstart, p2lstart, lev1lstart,
    lev2lstart, p1long, p2long, lev1long, lev2long) VALUES ('alb01', $settings);"
sqlite3 e/log/IPALIST.mdb "CREATE TABLE ipa ${stations%)}, URL TEXT);
  INSERT INTO ipa (file, p1line, p2line, lev1line, lev2line, p1lstart, p2lstart, lev1lstart,
    lev2lstart, p1long, p2long, lev1long, lev2long) VALUES ('ipa01', $settings);"
alarms=$(for h in $(seq 0 23); do printf ', alm%d REAL DEFAULT 3' "$h"; done)
sqlite3 e/log/LOGERLST.mdb "CREATE TABLE logger (ID INTEGER, TIPE TEXT, LOKASI TEXT, FILE TEXT,
    ZONE TEXT, TANGGAL DATETIME, PRESS DOUBLE, FLOW DOUBLE, BATT VARCHAR(10), POSX REAL,
    POSY REAL $alarms);
  INSERT INTO logger (id, tipe, lokasi, file, zone, posx, posy)
    VALUES (1, 'TMI', 'Kota', 'DB01', 'A3', 1, 1), (2, 'HWM', 'Pasar', 'HW01', NULL, 2, 2);"
sqlite3 e/log/logger/DB01D.mdb "CREATE TABLE Log (Time DATETIME, A1 REAL, A3 REAL, Bat REAL);
  INSERT INTO Log VALUES ('2020-12-07 10:00:00', 0.5, 3.25, 118);
  INSERT INTO Log VALUES ('2020-12-07 09:55:00', 0.4, 3.00, 117);"

printf 'BP 01\r\nPRESS 2.75 bar\r\nLEVEL 3.1 m\r\n' > e/dropbox/Booster/bp01/data/new.txt
printf 'ALB 01\r\nPRESS 1.25 bar\r\nLEVEL 0.9 m\r\n' > e/dropbox/alb01/data/new.txt
printf 'IPA 01\r\nPRESS 4.50 bar\r\nLEVEL 2.2 m\r\n' > e/dropbox/IPA/ipa01/data/new.txt
touch -d '2020-12-07 10:04:30' e/dropbox/Booster/bp01/data/new.txt e/dropbox/alb01/data/new.txt \
  e/dropbox/IPA/ipa01/data/new.txt
printf '07/12/2020;10:02:00;41;12;\r\n07/12/2020;10:03:00;42;13;\r\n' > c/radwin/data/wims/HW01.csv

status=0
"$hub" cycle --config grd-hub.toml --at "2020-12-07 10:05:05" 2> cycle.log || status=$?

fail=0
check() {  # check DATABASE SQL EXPECTED
  local got
  got=$(sqlite3 "$1" "$2")
  if [ "$got" != "$3" ]; then
    echo "FAIL: $1: $2: got '$got', want '$3'"
    fail=1
  fi
}
check e/log/BPLIST.mdb "SELECT p1val || '|' || p2val || '|' || lev1val || '|' || lev2val || '|' || time FROM booster" \
  "2.75|bar|3.1|01|2020-12-07 10:04:30"
check e/log/ALBPLIST.mdb "SELECT p1val || '|' || lev1val FROM booster" "1.25|0.9"
check e/log/IPALIST.mdb "SELECT p1val || '|' || lev1val FROM ipa" "4.50|2.2"
# At a five-minute cycle the battery work follows the harvest; DB01 has no battery folder.
check e/log/LOGERLST.mdb "SELECT tanggal || '|' || press || '|' || flow || '|' || batt FROM logger WHERE file = 'DB01'" \
  "2020-12-07 10:00:00|32.5|5.0|no data"
check e/log/LOGERLST.mdb "SELECT tanggal || '|' || press || '|' || flow FROM logger WHERE file = 'HW01'" \
  "2020-12-07 10:03:00|42.0|13.0"
if ! grep -q '07 December 2020 - 10:05:0' "$app/data/new.txt"; then
  echo "FAIL: the status file was not written"; fail=1
fi
# The battery folders and the logger mirror's source are missing: those problems are reported
# and passed over, so no task is abandoned.
if [ "$status" -ne 0 ]; then
  echo "FAIL: cycle exited with $status"; fail=1
fi
if [ "$fail" -ne 0 ]; then
  echo "--- what the cycle said:"; cat cycle.log
fi
exit $fail
