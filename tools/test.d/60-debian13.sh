#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian 13 (trixie), the other release the program is built for: in a brand-new Debian 13
# root made by tools/fresh-root.sh, on a clean clone of the committed HEAD, what the project's
# lists install, the build with the tests (warnings are errors, with Debian 13's compilers and
# libraries), the main suite, and the package stage (tools/test.d/50-package.sh): the package
# built there and installed and started in a second brand-new Debian 13 root.
#
# The sanitizers, the fuzzing and Wine run on Debian 12 only: they try the code, which is the
# same on both, and would double the run's time (docs/development.md).
#
# Needs root (chroot, mount) and mmdebstrap, as the package stage does; skipped where either
# is missing, and on a Debian 13 system, where the stages before have run on Debian 13 already.
set -euo pipefail
cd "$(dirname "$0")/../.."

skip() { echo "60-debian13: skipped: $*"; exit 0; }
# The costliest stage of the run (docs/development.md has what each step takes);
# GLIMMERPANE_DEBIAN13=0 leaves it out of a run on one's own machine.
[[ ${GLIMMERPANE_DEBIAN13:-1} != 0 ]] || skip "GLIMMERPANE_DEBIAN13=0"
[[ $(. /etc/os-release && echo "$VERSION_CODENAME") != trixie ]] || skip "this system is Debian 13 itself"
[[ $(id -u) -eq 0 ]] || skip "a brand-new root needs root (chroot and mount)"
tools/install-deps.sh package
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not available"
probe=$(mktemp -d)
if ! mount -t tmpfs none "$probe" 2>/dev/null; then rmdir "$probe"; skip "mounting is not allowed here"; fi
umount "$probe"; rmdir "$probe"
git diff --quiet HEAD -- || echo "60-debian13: uncommitted changes are not tried on Debian 13 (it takes the committed HEAD)"

# Each step says how long it took: the stage is the costliest of the run.
DEBIAN_RELEASE=trixie tools/fresh-root.sh \
  'tools/install-deps.sh build window winapi tests faults package >/var/tmp/deps.log 2>&1 || { tail -40 /var/tmp/deps.log; exit 1; }
   echo "60-debian13: installed in $SECONDS s"' \
  'tools/build.sh -DGLIMMERPANE_TESTS=ON >/var/tmp/build.log 2>&1 || { tail -60 /var/tmp/build.log; exit 1; }
   echo "60-debian13: built in $SECONDS s"' \
  'ctest --test-dir build -j"$(nproc)" --output-on-failure --timeout 900' \
  'bash tools/test.d/50-package.sh'
