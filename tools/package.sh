#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package glimmerpane_VERSION_ARCH.deb with Debian's own tools (debhelper,
# from the project's CMake install rules; tests off) into build-pkg/, and prints the package's
# absolute path as its last line.
#
# The version has one source, the project() line of CMakeLists.txt: the package's changelog
# entry is written from it here, in a copy of the sources, so the working tree stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

# What building the package needs, and nothing else (no auditd, no test tools): Debian's
# packaging tools, then the package's own build dependencies as debian/control lists them.
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == "install ok installed" ]]; }
if ! installed dpkg-dev || ! installed fakeroot; then
  $sudo apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends dpkg-dev fakeroot >&2
fi
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  $sudo apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -q --no-install-recommends "$top" >&2
fi
version=$(sed -n 's/^project(Glimmerpane VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "package.sh: no version in the project() line of CMakeLists.txt" >&2; exit 1; }

out=$top/build-pkg
rm -rf "$out"
src=$out/glimmerpane-$version
mkdir -p "$src"
# The sources without build trees or version control (dpkg-buildpackage writes into ../).
tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./out --exclude='./obj-*' \
    --exclude=./debian/changelog -cf - . | tar -C "$src" -xf -

# The entry's date is the commit's, so building the same commit twice gives the same package.
# Its distribution is the release it is built on: the package's dependencies are that
# release's libraries, and it installs there.
when=$(git log -1 --format=%ct 2>/dev/null || date +%s)
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-unstable}")
cat >"$src/debian/changelog" <<CHANGES
glimmerpane ($version) $release; urgency=medium

  * Glimmerpane $version.

 -- Glimmerpane developers <glimmerpane@example.org>  $(date -R -u -d "@$when")
CHANGES

cd "$src"
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc) noddebs}"
export SOURCE_DATE_EPOCH=$when
dpkg-buildpackage --build=binary --no-sign >"$out/build.log" 2>&1 || {
  tail -40 "$out/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed (whole log: $out/build.log)" >&2
  exit 1
}
deb=$out/glimmerpane_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
[[ -f $deb ]] || { echo "package.sh: $deb was not made (log: $out/build.log)" >&2; exit 1; }
dpkg-deb --info "$deb" | sed -n 's/^ \(Version\|Depends\|Recommends\):/\1:/p' >&2
echo "$deb"
