#!/usr/bin/env python3
"""Checks docs/architecture.md's layer table against the build's link lines: every library of
the hub (grd_hub_library(NAME DEPS ...), and the targets linked with target_link_libraries) has
one row, whose "May use" column names exactly its hub libraries and whose "Outside libraries"
column names exactly the rest of its link line.

check_architecture.py TOP        exit status 1 on a difference
"""
import re
import sys
from pathlib import Path

KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}
SKIPPED = {"tests", "fuzz", "bench", "build", "node_modules"}


def is_hub_library(name):
    return name.startswith("grd_") or name.startswith("grd-hub")


def link_lines(top):
    """{library: set of what its link lines name}, from the CMakeLists.txt of the source tree."""
    links = {}
    for cmake in sorted(top.rglob("CMakeLists.txt")):
        parts = cmake.relative_to(top).parts[:-1]
        if any(part in SKIPPED or part.startswith("build") for part in parts):
            continue
        text = re.sub(r"#[^\n]*", "", cmake.read_text(encoding="utf-8"))
        for name, deps in re.findall(r"grd_hub_library\(\s*(\S+)\s+DEPS\s+([^)]*)\)", text):
            links.setdefault(name, set()).update(deps.split())
        for name, deps in re.findall(r"target_link_libraries\(\s*(\S+)\s+([^)]*)\)", text):
            if is_hub_library(name):
                links.setdefault(name, set()).update(d for d in deps.split() if d not in KEYWORDS)
        for name in re.findall(r"grd_hub_library\(\s*(\S+)\s*\)", text):
            links.setdefault(name, set())
    return links


def table_rows(page):
    """{library: (may use, outside)} from the table between the layers markers."""
    text = page.read_text(encoding="utf-8")
    found = re.search(r"<!-- layers:begin -->(.*?)<!-- layers:end -->", text, re.DOTALL)
    if not found:
        raise SystemExit(f"FAIL: {page} has no layer table between its layers markers")
    rows = {}
    for line in found.group(1).splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 4 or not cells[0].startswith("`"):
            continue
        name = cells[0].strip("`")
        if name in rows:
            raise SystemExit(f"FAIL: {page}: two rows for {name}")
        rows[name] = (set(re.findall(r"`([^`]+)`", cells[2])),
                      set(re.findall(r"`([^`]+)`", cells[3])))
    return rows


def main():
    top = Path(sys.argv[1])
    links = link_lines(top)
    rows = table_rows(top / "docs" / "architecture.md")
    faults = []
    for name in sorted(set(links) | set(rows)):
        if name not in rows:
            faults.append(f"{name} is built but has no row in the layer table")
            continue
        if name not in links:
            faults.append(f"{name} has a row in the layer table but no link line in the build")
            continue
        uses = {d for d in links[name] if is_hub_library(d)}
        outside = links[name] - uses
        if rows[name][0] != uses:
            faults.append(f"{name} may use {sorted(rows[name][0])} by the page, "
                          f"{sorted(uses)} by its link line")
        if rows[name][1] != outside:
            faults.append(f"{name} links {sorted(rows[name][1])} from outside by the page, "
                          f"{sorted(outside)} by its link line")
    for fault in faults:
        print("FAIL: " + fault)
    if not faults:
        print(f"the layer table matches the link lines of {len(links)} libraries")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
