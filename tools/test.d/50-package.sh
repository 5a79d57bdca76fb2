#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package: built with tools/package.sh and checked (lintian without errors, a valid
# desktop entry and user unit), then installed with apt into a brand-new minimal Debian root
# of the release it was built on (this system's), where the installed program must show a wmf
# picture on a virtual display, a login on openbox, on i3 and with xinit must show the wall's picture window without a manual start, and
# the relay must be set up (then purged without a trace).
# apt has to find every dependency in Debian from the package's Depends alone.
#
# Needs root (chroot, mount) and mmdebstrap; where either is missing the stage says so and is
# skipped. The base system is the one tools/fresh-root.sh makes and keeps, and downloaded
# packages are shared with it.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$(pwd)

skip() { echo "50-package: skipped: $*"; exit 0; }
[[ $(id -u) -eq 0 ]] || skip "the fresh-root install needs root (chroot and mount)"
tools/install-deps.sh package
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not available"
probe=$(mktemp -d)
if ! mount -t tmpfs none "$probe" 2>/dev/null; then rmdir "$probe"; skip "mounting is not allowed here"; fi
umount "$probe"; rmdir "$probe"

start=$SECONDS
deb=$(tools/package.sh | tail -n 1)
version=$(dpkg-deb --field "$deb" Version)
echo "50-package: built $deb in $((SECONDS - start)) s"

# Lintian: warnings are shown, errors fail.
lintian --fail-on error --info "$deb"

work=$(mktemp -d /var/tmp/glimmerpane-package.XXXXXX)
root=$work/root
mounted=()
finish() {
  local status=$?
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true; done
  # Only after every mount is gone, so nothing of the host is removed through one.
  if grep -q " $work/" /proc/mounts; then echo "50-package: $work still has mounts; left in place" >&2
  else rm -rf --one-file-system "$work"; fi
  exit "$status"
}
trap finish EXIT

# The files as installed: a valid desktop entry, and a user unit systemd reads without a word.
dpkg-deb -x "$deb" "$work/files"
desktop-file-validate "$work/files/usr/share/applications/glimmerpane.desktop"
desktop-file-validate "$work/files/etc/xdg/autostart/glimmerpane.desktop"
mkdir -m 700 "$work/run"
sed "s|^ExecStart=/usr/bin/glimmerpane|ExecStart=$work/files/usr/bin/glimmerpane|" \
  "$work/files/usr/lib/systemd/user/glimmerpane.service" >"$work/run/glimmerpane.service"
verify=$(XDG_RUNTIME_DIR=$work/run systemd-analyze verify --user --man=no "$work/run/glimmerpane.service" 2>&1) \
  || { echo "$verify"; exit 1; }
[[ -z $verify ]] || { echo "systemd-analyze finds fault with the user unit:"; echo "$verify"; exit 1; }

# The test picture, written by a real metafile producer (the end-to-end tests' generator).
[[ -x build/make_fixtures ]] || cmake --build build --target make_fixtures >/dev/null
mkdir -p "$work/fixtures"
QT_QPA_PLATFORM=offscreen build/make_fixtures "$work/fixtures" 2>/dev/null

# A brand-new root from the cached base system of this release.
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
base=$(tools/debian-base.sh "$release")
archives=$(dirname "$base")/apt-archives/$release
mkdir "$root"
tar -C "$root" -xf "$base"
for fs in proc sys dev dev/pts dev/shm; do
  mkdir -p "$root/$fs"
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# Packages fetched before are taken from the shared cache (links, not the folder itself, so
# an apt running in another root at the same time holds no lock of ours; copies where the
# cache is another mount, as it is inside tools/fresh-root.sh).
share_debs() {  # from to: each .deb the other lacks, whole or not at all
  local deb name
  for deb in "$1"/*.deb; do
    name=${deb##*/}
    [[ -f $deb && ! -e $2/$name ]] || continue
    ln "$deb" "$2/$name" 2>/dev/null || { cp "$deb" "$2/.$name.part" && mv "$2/.$name.part" "$2/$name"; }
  done
}
share_debs "$archives" "$root/var/cache/apt/archives/"
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/10keep-downloads"
rm -f "$root/etc/apt/apt.conf.d/docker-clean"
check=$root/root/check
mkdir -p "$check"
cp "$deb" "$check/"
cp tests/package/check_installed.py tests/e2e/xdisplay.py tests/e2e/sessions.py "$work/fixtures/quadrants.wmf" "$check/"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive GLIMMERPANE_VERSION="$version" "$@" </dev/null
}
apt_get=(apt-get -q -y -o Dpkg::Use-Pty=0 --no-install-recommends)
in_root apt-get -q update >/dev/null
# The package alone first: its Depends must bring every library the program and Qt's X
# platform plugin load, before the display tools bring libraries of their own.
in_root "${apt_get[@]}" install "/root/check/$(basename "$deb")" >"$work/apt-package.log" \
  || { cat "$work/apt-package.log"; exit 1; }
echo "50-package: apt installed $(grep -c '^Setting up' "$work/apt-package.log") packages for glimmerpane"
missing=$(in_root sh -c 'for f in /usr/bin/glimmerpane /usr/lib/*/qt6/plugins/platforms/libqxcb.so; do ldd "$f"; done' | grep 'not found' || true)
[[ -z $missing ]] || { echo "libraries the installed program cannot find:"; echo "$missing"; exit 1; }
# The display tools, and the sessions a wall logs in to: openbox (with PyXDG for its XDG
# autostart), i3, and xinit with no window manager.
in_root "${apt_get[@]}" install xvfb imagemagick python3 openbox python3-xdg i3-wm xinit >"$work/apt-tools.log" \
  || { cat "$work/apt-tools.log"; exit 1; }
share_debs "$root/var/cache/apt/archives" "$archives/"

in_root python3 /root/check/check_installed.py

# Purged, the package leaves nothing of the relay behind: no user, group, log or conf.
in_root "${apt_get[@]}" purge glimmerpane >"$work/apt-purge.log" || { cat "$work/apt-purge.log"; exit 1; }
left=$(in_root sh -c 'getent passwd glimmerpane-relay; getent group glimmerpane glimmerpane-relay
  ls -d /var/log/glimmerpane /etc/audit/plugins.d/glimmerpane.conf 2>/dev/null' || true)
[[ -z $left ]] || { echo "the purge left behind:"; echo "$left"; exit 1; }
echo "50-package: the package installs on a brand-new root, shows a wmf picture there and starts at login on openbox, i3 and xinit ($((SECONDS - start)) s in all)"
