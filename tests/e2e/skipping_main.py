# SPDX-License-Identifier: MIT
"""The entry of the end-to-end tests that cannot run everywhere (they need root, the kernel's
audit, a network namespace): runs the tests and, when every one of them skipped, reports the
run as skipped to CTest (exit 77, the tests' SKIP_RETURN_CODE) with the reasons."""

import sys
import unittest

SKIPPED = 77


def main():
    result = unittest.main(module="__main__", exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    # A test case skipped as a whole (in setUpClass) counts as skipped but not as run; a test
    # skipped by itself counts as both.
    skipped_tests = sum(1 for test, _ in result.skipped if isinstance(test, unittest.TestCase))
    if result.skipped and result.testsRun == skipped_tests:
        for _, reason in result.skipped:
            print(f"SKIPPED: {reason}")
        sys.exit(SKIPPED)
    sys.exit(0)
