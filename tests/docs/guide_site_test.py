#!/usr/bin/env python3
"""Follows docs/site-guide.md: runs its step blocks (```sh site-guide) in a new folder, then the
guide's own `grd-hub check` and `grd-hub cycle --start-up` lines, and looks at what they made.

guide_site_test.py GRD_HUB_BINARY SITE_GUIDE_MD      exit 0 when the site works, 1 on a fault,
                                                     77 when the sqlite3 tool is missing
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
from pathlib import Path

MARK = "sh site-guide"


def step_blocks(text):
    """The step blocks' bodies, in the guide's order."""
    blocks = re.findall(r"^```" + re.escape(MARK) + r"[ \t]*\n(.*?)^```[ \t]*$", text,
                        re.MULTILINE | re.DOTALL)
    return blocks


def command_line(text, start):
    """The guide's one command line that begins with `start`, from any sh block."""
    lines = []
    for block in re.findall(r"^```sh[^\n]*\n(.*?)^```[ \t]*$", text, re.MULTILINE | re.DOTALL):
        lines += [line.strip() for line in block.splitlines() if line.strip().startswith(start)]
    if len(lines) != 1:
        raise SystemExit(f"FAIL: the guide should have one '{start}' line, has {lines}")
    return lines[0]


def run(command, folder, env):
    return subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=folder, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=240)


def main():
    hub, guide = Path(sys.argv[1]).resolve(), Path(sys.argv[2])
    if shutil.which("sqlite3") is None:
        print("skipped: the guide's commands need the sqlite3 tool")
        return 77
    text = guide.read_text(encoding="utf-8")
    blocks = step_blocks(text)
    if len(blocks) < 5:
        print(f"FAIL: {guide} has {len(blocks)} step blocks ('```{MARK}'), expected the steps")
        return 1
    check = command_line(text, "grd-hub check")
    cycle = command_line(text, "grd-hub cycle")

    env = dict(os.environ)
    env["PATH"] = str(hub.parent) + os.pathsep + env.get("PATH", "")
    faults = []
    with tempfile.TemporaryDirectory(prefix="guide-site-") as folder:
        done = run("\n".join(blocks), folder, env)
        if done.returncode != 0:
            print(f"FAIL: the guide's step blocks exit {done.returncode}:\n{done.stdout}")
            return 1

        checked = run(check, folder, env)
        if checked.returncode != 0 or "\nERROR" in checked.stdout:
            faults.append(f"'{check}' exits {checked.returncode}:\n{checked.stdout}")
        for line in checked.stdout.splitlines():
            # On a site made by the guide only the listen address may fall short (a port in use).
            if line.startswith("WARN") and "listen address" not in line:
                faults.append(f"'{check}' warns: {line}")

        cycled = run(cycle, folder, env)
        if cycled.returncode != 0:
            faults.append(f"'{cycle}' exits {cycled.returncode}:\n{cycled.stdout}")

        data = Path(folder, "drive-e/dropbox/pusat/program/grd-hub/data")
        for name in ["new.html", "last.html", "varstyle.css", "ALB.html", "LBVStyle.css", "new.txt",
                     "newstyle.css", "radwin/MKT01.html"]:
            if not (data / name).is_file():
                faults.append(f"the cycle wrote no {data / name}")
        page = (data / "new.html").read_text(encoding="cp1252") if (data / "new.html").is_file() \
            else ""
        for shown in ["HILLCREST BOOSTER", "P in 2.75", "LAKESIDE PLANT", "MKT01.html"]:
            if shown not in page:
                faults.append(f"new.html does not show '{shown}'")
        alb = (data / "ALB.html").read_text(encoding="cp1252") if (data / "ALB.html").is_file() \
            else ""
        if "RIVERBEND BOOSTER" not in alb:
            faults.append("ALB.html does not show 'RIVERBEND BOOSTER'")
        # Nothing the site has fails, and nothing it lacks is looked for.
        for line in cycled.stdout.splitlines():
            if "ERROR" in line:
                faults.append(f"the cycle says: {line}")
        # The chart link goes where the chart page is, below the web root (E:\dropbox).
        links = re.findall(r'href="?([^" >]*MKT01\.html)', page)
        if not links:
            faults.append("new.html has no link to MKT01's chart page")
        for link in links:
            target = Path(folder, "drive-e/dropbox",
                          urllib.parse.unquote(urllib.parse.urlparse(link).path).lstrip("/"))
            if not target.is_file():
                faults.append(f"the chart link {link} goes to no file ({target})")
        stored = subprocess.run(
            ["sqlite3", str(Path(folder, "drive-e/hubwork/logerlst.mdb")),
             "SELECT Press || '|' || Flow FROM Logger WHERE File = 'MKT01'"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if stored.stdout.strip() != "23.5|4.1":
            faults.append(f"the HWM logger's reading is '{stored.stdout.strip()}', not 23.5|4.1")
        if faults:
            print("\n".join("FAIL: " + fault for fault in faults))
            print(f"--- what the cycle said:\n{cycled.stdout}")
            return 1
    print("the guide's site passes check and publishes its pages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
