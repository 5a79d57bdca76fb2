#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages listed in tools/deps/*.txt that are not installed yet, so that
# a machine that already has everything starts at once.
#
#   install-deps.sh [LIST...]    only the named lists (e.g. build window winapi); all without
#
# The lists name packages by the names both releases know (Debian 12 bookworm, 13 trixie). A
# package one release has and the other lacks goes into deps/RELEASE/LIST.txt, which is read
# with LIST.txt on that release only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
names=()
if [[ $# -gt 0 ]]; then
  names=("$@")
else
  for list in "$here"/deps/*.txt; do names+=("$(basename "$list" .txt)"); done
fi
lists=()
for name in "${names[@]}"; do
  lists+=("$here/deps/$name.txt")
  [[ -z $release || ! -f $here/deps/$release/$name.txt ]] || lists+=("$here/deps/$release/$name.txt")
done
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | grep -v '^$' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
