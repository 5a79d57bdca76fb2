#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the path of a minimal Debian bookworm system as a tarball (mmdebstrap's apt variant:
# apt and nothing else), made once and kept in $GLIMMERPANE_ROOT_CACHE (default
# /var/cache/glimmerpane-ci). Every brand-new root the tools make starts from it.
set -euo pipefail
command -v mmdebstrap >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
}
cache=${GLIMMERPANE_ROOT_CACHE:-/var/cache/glimmerpane-ci}
base=$cache/bookworm-apt.tar
mkdir -p "$cache/apt-archives/partial"
# One maker at a time; the others wait and take what it made.
exec 9>"$cache/.lock"
flock 9
if [[ ! -s $base ]]; then
  echo "making a minimal Debian bookworm system (once)..." >&2
  mmdebstrap --quiet --variant=apt --mode=root --format=tar bookworm "$base.part" >&2
  mv "$base.part" "$base"
fi
echo "$base"
