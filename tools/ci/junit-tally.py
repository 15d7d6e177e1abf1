#!/usr/bin/env python3
"""Counts the cases of a JUnit result file (Vitest's, node's test runner's, the script tests').

    junit-tally.py FILE

Every <testcase> counts once: failed when it holds a <failure> or <error>, skipped when it holds
a <skipped>, else passed. Prints "PASSED FAILED SKIPPED", then one "SKIPPED: <case>" or
"FAILED: <case>" line each. Exits 1 when the file is missing or is not a result file.
"""
import sys
import xml.etree.ElementTree as ET

try:
    root = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError) as e:
    print(f"no results in {sys.argv[1]}: {e}")
    sys.exit(1)

passed = failed = skipped = 0
notes = []
for case in root.iter("testcase"):
    parts = [case.get("classname") or "", case.get("name") or ""]
    full = " > ".join(p for p in parts if p and p != "test")
    if case.find("failure") is not None or case.find("error") is not None:
        failed += 1
        notes.append(f"FAILED: {full}")
    elif case.find("skipped") is not None:
        skipped += 1
        message = case.find("skipped").get("message")
        notes.append(f"SKIPPED: {full}" + (f" ({message})" if message else ""))
    else:
        passed += 1
print(passed, failed, skipped)
for note in notes:
    print(note)
