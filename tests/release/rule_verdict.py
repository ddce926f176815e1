"""The verdict of a checker made of named rules, shared by the module and package checks.

Each broken rule is printed with its reason. Without an expectation the check passes when no
rule is broken; with one (a comma-separated list) it passes only when exactly the named rules
are broken, so a deliberately faulty input shows that every rule can fail.
"""
import sys


def verdict(subject, rules, broken, expect_rejected, holds):
    """Prints the broken rules and the verdict on `subject`; returns the exit status.

    `holds` is the line printed after `subject` when every rule holds.
    """
    for rule in rules:
        if rule in broken:
            print(f"{rule}: {broken[rule]}")
    if expect_rejected is None:
        if broken:
            print(f"FAIL: {subject} breaks {len(broken)} rule(s): {', '.join(broken)}",
                  file=sys.stderr)
            return 1
        print(f"{subject}: {holds}")
        return 0
    expected = set(expect_rejected.split(","))
    if expected - set(rules):
        print(f"FAIL: unknown rules {sorted(expected - set(rules))}", file=sys.stderr)
        return 1
    if set(broken) != expected:
        print(f"FAIL: expected exactly {sorted(expected)} to be broken, got {sorted(broken)}",
              file=sys.stderr)
        return 1
    print(f"{subject}: rejected by exactly {', '.join(sorted(expected))}")
    return 0
