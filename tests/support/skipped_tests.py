#!/usr/bin/env python3
"""Lists the tests a ctest run skipped, each with its reason: a Google
Test's skip message, else the last line a test printed (a skipped script
says why as its last word).

    skipped_tests.py JUNIT_XML
"""
import sys
import xml.etree.ElementTree as ET


def skip_reason(lines):
    for i, line in enumerate(lines[:-1]):
        if line.endswith(": Skipped"):
            return lines[i + 1]
    return lines[-1] if lines else "no reason given"


def main():
    root = ET.parse(sys.argv[1]).getroot()
    skipped = []
    for case in root.iter("testcase"):
        if case.find("skipped") is None and case.get("status") not in ("notrun", "disabled"):
            continue
        out = case.findtext("system-out") or ""
        lines = [line.strip() for line in out.splitlines() if line.strip()]
        skipped.append((case.get("name"), skip_reason(lines)))
    if skipped:
        print(f"skipped ({len(skipped)}):")
        for name, reason in skipped:
            print(f"  {name}: {reason}")


if __name__ == "__main__":
    main()
