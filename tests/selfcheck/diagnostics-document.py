#!/usr/bin/env python3
"""Reads back what `lumeret --diagnostics-self-test <document>` left in the document's folder.

The document lists every passed assertion once, and the fixture history's counts; the three support
archives beside it are ZIP files of the four report members, and the support payload fixture beside it
is one JSON object under 32 KiB. Usage: diagnostics-document.py <document>
"""
import json
import pathlib
import sys
import zipfile

ARCHIVES = ("diagnostic-fixture.zip", "diagnostic-edited-fixture.zip", "diagnostic-no-history-fixture.zip")
MEMBERS = {"support-report.txt", "diagnostic.json", "events.jsonl", "manifest.json"}


def main():
    document = pathlib.Path(sys.argv[1])
    values = json.loads(document.read_text(encoding="utf-8"))
    problems = []
    if sorted(values) != ["assertions", "checks", "fixture_events", "fixture_segments"]:
        problems.append(f"unexpected keys {sorted(values)}")
    checks = values.get("checks", [])
    if values.get("assertions") != 127 or len(checks) != 127:
        problems.append(f"{values.get('assertions')} assertions, {len(checks)} checks; 127 expected")
    if len(set(checks)) != len(checks):
        problems.append("a check is listed twice")
    if not all(isinstance(name, str) and name for name in checks):
        problems.append("a check is not a name")
    if not isinstance(values.get("fixture_events"), int) or values["fixture_events"] < 1203:
        problems.append(f"fixture_events {values.get('fixture_events')}, at least 1203 expected")
    if not isinstance(values.get("fixture_segments"), int) or values["fixture_segments"] < 3:
        problems.append(f"fixture_segments {values.get('fixture_segments')}, at least 3 expected")
    for name in ARCHIVES:
        path = document.parent / name
        if not zipfile.is_zipfile(path):
            problems.append(f"{name} is not a ZIP archive")
            continue
        with zipfile.ZipFile(path) as archive:
            members = {pathlib.PurePosixPath(member).name for member in archive.namelist()}
            if not MEMBERS <= members:
                problems.append(f"{name} holds {sorted(members)}")
            if any(b"Secret" in archive.read(member) for member in archive.namelist()):
                problems.append(f"{name} holds private fixture text")
    fixture = document.parent / "lumeret-support-fixture.json"
    try:
        payload = fixture.read_bytes()
        if not isinstance(json.loads(payload), dict) or len(payload) >= 32 * 1024:
            problems.append(f"{fixture.name} is not one JSON object under 32 KiB")
    except (OSError, ValueError) as error:
        problems.append(f"{fixture.name}: {error}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
