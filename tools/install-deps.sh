#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages listed in tools/deps/*.txt that are not installed yet, so that
# a machine that already has everything starts at once.
#
#   install-deps.sh [LIST...]    only the named lists (e.g. build window winapi); all without
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here"/deps/*.txt)
if [[ $# -gt 0 ]]; then
  lists=()
  for name in "$@"; do lists+=("$here/deps/$name.txt"); done
fi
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
