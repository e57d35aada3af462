#!/usr/bin/env python3
"""Checks the Grafana files of docs/grafana: the dashboard is valid JSON whose panels and variables
query the history's tables through the provisioned data source, naming only their columns.

check_dashboard.py TOP                    checks, exit status 1 on a fault
check_dashboard.py TOP --print-queries    the queries with Grafana's macros and variables filled
                                          in, each ended by a NUL byte (run against a server by
                                          the PostgreSQL tests)
"""
import json
import re
import sys
from pathlib import Path

KEYWORDS = {
    "select", "distinct", "from", "where", "and", "or", "not", "in", "is", "null", "as", "order",
    "by", "between", "group", "asc", "desc", "limit", "true", "false", "timestamp", "with",
    "recursive", "union", "all",
}


TABLES = ("history_readings", "history_five_minutes")


def table_columns(top, table):
    """The columns of a table of the history as the hub makes it."""
    source = (top / "history" / "postgres_history.cc").read_text()
    body = re.search(r'CREATE TABLE IF NOT EXISTS ' + table + r' \((.*?)PRIMARY KEY', source,
                     re.S).group(1)
    return set(re.findall(r'"\s*([a-z_]+) (?:text|timestamp|double|timestamptz|bigint)', body))


def expand(sql):
    """The query as Grafana sends it, for a week to now and one value of each variable."""
    sql = re.sub(r"\$__timeFilter\(([a-z_]+)\)",
                 r"\1 BETWEEN '2026-12-06 00:00:00' AND '2026-12-13 00:00:00'", sql)
    sql = sql.replace("'$site'", "'north'")
    sql = re.sub(r"\(\$(booster|logger)\)", "('BP0001')", sql)
    sql = sql.replace("'$field'", "'P1Val'")
    sql = sql.replace("($kind)", "('booster', 'ALB booster')")
    return sql


def identifiers(sql):
    """The bare words of a query that are neither keywords, literals, aliases, the names of its
    WITH queries nor functions."""
    without_literals = re.sub(r"'(?:[^']|'')*'", "''", sql)
    aliases = set(re.findall(r'\bAS\s+"?([A-Za-z_]+)"?', without_literals, re.I))
    aliases |= set(re.findall(r'\b([A-Za-z_]+)\s+AS\s*\(', without_literals, re.I))
    without_quoted = re.sub(r'"[^"]*"', "", without_literals)
    words = set()
    for match in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\b(\s*\()?", without_quoted):
        word, call = match.group(1), match.group(2)
        if call or word.lower() in KEYWORDS or word in aliases or word in TABLES:
            continue
        words.add(word)
    return words


def queries(dashboard):
    found = []
    for variable in dashboard.get("templating", {}).get("list", []):
        if variable.get("type") == "query":
            found.append((f"variable {variable['name']}", variable["query"], variable))
    for panel in dashboard["panels"]:
        for target in panel.get("targets", []):
            found.append((f"panel '{panel['title']}' {target['refId']}", target["rawSql"], panel))
    return found


def main():
    top = Path(sys.argv[1])
    grafana = top / "docs" / "grafana"
    faults = []
    dashboard = json.loads((grafana / "dashboards" / "grd-hub.json").read_text())
    provisioning = (grafana / "provisioning" / "datasources" / "grd-hub.yaml").read_text()
    uid = re.search(r"^\s*uid:\s*(\S+)", provisioning, re.M).group(1)
    kind = re.search(r"^\s*type:\s*(\S+)", provisioning, re.M).group(1)
    if "password: $" not in provisioning:
        faults.append("the data source's password must come from the environment")
    found = queries(dashboard)
    if "--print-queries" in sys.argv:
        for _, sql, _ in found:
            sys.stdout.write(expand(sql) + "\0")
        return 0
    readings = table_columns(top, "history_readings")
    five_minutes = table_columns(top, "history_five_minutes")
    if not {"site", "kind", "name", "field", "reported_at", "value_number"} <= readings:
        faults.append(f"history table columns not found in the hub's source: {sorted(readings)}")
    if not {"site", "kind", "field", "period_start", "readings", "total"} <= five_minutes:
        faults.append(f"five-minute table columns not found in the hub's source: "
                      f"{sorted(five_minutes)}")
    titles = [panel["title"] for panel in dashboard["panels"]]
    if not any("Booster pressure" in t for t in titles) or not any("Logger" in t for t in titles):
        faults.append(f"a booster pressure panel and a logger panel are wanted, not {titles}")
    for where, sql, owner in found:
        source = owner.get("datasource", {})
        if source.get("uid") != uid or source.get("type") != kind:
            faults.append(f"{where}: data source {source} is not the provisioned {kind} {uid}")
        table = next((t for t in TABLES if re.search(r"\bFROM " + t + r"\b", sql)), None)
        if table is None:
            faults.append(f"{where}: reads none of {', '.join(TABLES)}")
            continue
        unknown = identifiers(expand(sql)) - (readings if table == TABLES[0] else five_minutes)
        if unknown:
            faults.append(f"{where}: names no column of {table}: {sorted(unknown)}")
    for fault in faults:
        print("FAULT " + fault)
    print(f"{len(found)} queries checked against columns {sorted(readings)} and "
          f"{sorted(five_minutes)}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
