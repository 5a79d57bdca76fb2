#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the path of a minimal Debian system as a tarball (mmdebstrap's apt variant: apt and
# nothing else), made once per release and kept in $GLIMMERPANE_ROOT_CACHE (default
# /var/cache/glimmerpane-ci). Every brand-new root the tools make starts from it.
#
#   debian-base.sh [RELEASE]    bookworm (Debian 12) or trixie (Debian 13); default
#                               $DEBIAN_RELEASE, else bookworm
#
# The packages apt downloads in roots of that release are kept beside it, in the folder
# apt-archives/RELEASE of the cache (roots of two releases never share a .deb by mistake).
set -euo pipefail
release=${1:-${DEBIAN_RELEASE:-bookworm}}
case $release in
  bookworm | trixie) ;;
  *) echo "debian-base: unknown release \"$release\" (bookworm or trixie)" >&2; exit 2 ;;
esac
command -v mmdebstrap >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
}
cache=${GLIMMERPANE_ROOT_CACHE:-/var/cache/glimmerpane-ci}
base=$cache/$release-apt.tar
mkdir -p "$cache/apt-archives/$release/partial"
# One maker per release at a time; the others wait and take what it made.
exec 9>"$cache/.$release.lock"
flock 9
if [[ ! -s $base ]]; then
  echo "making a minimal Debian $release system (once)..." >&2
  mmdebstrap --quiet --variant=apt --mode=root --format=tar "$release" "$base.part" >&2
  mv "$base.part" "$base"
fi
echo "$base"
