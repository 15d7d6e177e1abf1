#!/usr/bin/env python3
"""Counts the cases of a ctest run whose GoogleTest programs ran as one test each.

    gtest-tally.py BUILD_DIR CTEST_LOG

A program registered that way writes <name>.gtest.xml in its build folder. Each of its cases
counts on its own: passed, failed or skipped. A program that failed without a failing case in
its file (it crashed, or its file is missing) counts as one failure; a test without a file
(a script, a program that is not GoogleTest's) counts as ctest reports it.
Prints "PASSED FAILED SKIPPED", then one "SKIPPED: <case>" or "FAILED: <case>" line each.
"""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

build, log = Path(sys.argv[1]), Path(sys.argv[2])
results = {}
line_re = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\s*(?:\*\*\*)?(.*?)\s+[\d.]+ sec")
for line in log.read_text(errors="replace").splitlines():
    m = line_re.match(line)
    if m:
        results[m.group(1)] = m.group(2)
xml_files = {p.name[: -len(".gtest.xml")]: p for p in build.rglob("*.gtest.xml")}

passed = failed = skipped = 0
notes = []
for name, outcome in sorted(results.items()):
    ok = outcome == "Passed"
    path = xml_files.get(name)
    cases_failed = 0
    if path is not None:
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError:
            root = None
        for case in root.iter("testcase") if root is not None else []:
            full = f"{case.get('classname')}.{case.get('name')}"
            if case.find("failure") is not None:
                cases_failed += 1
                notes.append(f"FAILED: {full}")
            elif case.get("result") == "skipped":
                skipped += 1
                notes.append(f"SKIPPED: {full} (Skipped)")
            elif case.get("status") == "run":
                passed += 1
    if ok:
        if path is None:
            passed += 1
    elif outcome == "Skipped":
        skipped += 1
        notes.append(f"SKIPPED: {name} (Skipped)")
    else:
        failed += max(1, cases_failed)
        if cases_failed == 0:
            notes.append(f"FAILED: {name} ({outcome})")
print(passed, failed, skipped)
for n in notes:
    print(n)
