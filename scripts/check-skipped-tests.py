#!/usr/bin/env python3
"""Fails when ctest skipped a test that tests/allowed-skips does not allow.

ctest counts a skipped test (GoogleTest's GTEST_SKIP, a SKIP_RETURN_CODE or
SKIP_REGULAR_EXPRESSION match) and a disabled one as no failure, so a fault
that turns tests into skips would pass unseen. This reads the JUnit report
ctest wrote (--output-junit) and prints every test that did not run with the
reason it printed; each must match a line of the allowed list for the stage,
by name and by that reason, or the check fails.

Usage: check-skipped-tests.py JUNIT STAGE ALLOWED-LIST
"""

import re
import sys
import xml.etree.ElementTree as ElementTree


def read_allowed(path):
    """Lines of 'STAGES NAME-REGEX REASON': STAGES is a comma-separated list
    of test.sh stages or *, REASON the text the test prints when it skips."""
    allowed = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(None, 2)
            if len(fields) != 3:
                sys.exit(f"{path}:{number}: expected STAGES NAME-REGEX REASON")
            stages, pattern, reason = fields
            allowed.append((stages.split(","), re.compile(pattern), reason))
    return allowed


def reason_printed(output):
    """What the test said about its skip: GoogleTest's message after
    'Skipped', else the last line the test printed."""
    lines = [line.strip() for line in output.splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            rest = [l for l in lines[i + 1 :] if l and not l.startswith("[")]
            return rest[0] if rest else ""
    printed = [l for l in lines if l]
    return printed[-1] if printed else ""


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    junit, stage, allowed_path = sys.argv[1:]
    allowed = read_allowed(allowed_path)
    cases = list(ElementTree.parse(junit).getroot().iter("testcase"))

    ran = 0
    refused = []
    for case in cases:
        status = case.get("status")
        if status in ("run", "fail"):
            ran += 1
            continue
        name = case.get("name")
        skipped = case.find("skipped")
        how = skipped.get("message", status) if skipped is not None else status
        output = case.findtext("system-out") or ""
        reason = reason_printed(output)
        rule = next(
            (
                r
                for r in allowed
                if (stage in r[0] or "*" in r[0]) and r[1].search(name) and r[2] in output
            ),
            None,
        )
        if rule:
            print(f"skipped, as allowed for {stage}: {name}: {rule[2]}")
        else:
            refused.append(name)
            print(f"SKIPPED, not allowed: {name} ({how}): {reason or 'it printed nothing'}")

    if ran == 0:
        sys.exit(f"{junit}: no test ran")
    print(f"{ran} tests ran in stage {stage}, {len(cases) - ran} skipped, {len(refused)} of them not allowed")
    if refused:
        print(
            f"{len(refused)} test(s) did not run in stage {stage}; a skip passes only when "
            f"{allowed_path} lists it with its reason"
        )
        sys.exit(1)


if __name__ == "__main__":
    main()
