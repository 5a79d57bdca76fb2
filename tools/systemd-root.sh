#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the path of a Debian system, as a tarball, that boots with a real systemd
# under systemd-nspawn and logs a wall in by a display manager: systemd as PID 1 with logind,
# the session bus, lightdm with an X server that is Xvfb, openbox with PyXDG for its XDG
# autostart, and the libraries the program loads (taken from the build: every library
# `ldd` names, by its Debian package). Made once from tools/debian-base.sh's base system and
# kept beside it in $GLIMMERPANE_ROOT_CACHE, under a name that changes with its package list.
# Its release is this system's (bookworm or trixie): the build it boots was linked here, and
# the packages that hold its libraries are named as this release names them.
#
# Usage: tools/systemd-root.sh BINARY...    (the built programs whose libraries it needs)
set -euo pipefail
cd "$(dirname "$0")/.."
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
base=$(tools/debian-base.sh "$release")
cache=$(dirname "$base")
archives=$cache/apt-archives/$release

packages=(systemd systemd-sysv dbus libpam-systemd lightdm xvfb openbox python3-xdg python3
          xdotool x11-utils imagemagick qt6-qpa-plugins fonts-dejavu-core fonts-urw-base35)
for binary in "$@"; do
  while read -r library; do
    # dpkg knows a file by the path its package ships (/lib or /usr/lib, the link or its target).
    # Debian 13 names the 64-bit time move's diversions too ("diversion by P from: PATH"); the
    # owner is on the package's own line.
    owner=
    for path in "$library" "${library#/usr}" "/usr${library#/usr}" "$(readlink -f "$library")"; do
      owner=$(dpkg -S "$path" 2>/dev/null | grep -v "^diversion by" | head -n 1 | cut -d: -f1) && [[ -n $owner ]] && break
    done
    [[ -n $owner ]] || { echo "systemd-root: no Debian package holds $library" >&2; exit 1; }
    packages+=("$owner")
  done < <(ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }')
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | grep -v '^$' | sort -u)
key=$(printf '%s\n' "${packages[@]}" | sha256sum | cut -c1-16)
root_tar=$cache/$release-systemd-$key.tar

exec 9>"$cache/.systemd-root.lock"
flock 9
if [[ ! -s $root_tar ]]; then
  echo "making a Debian $release system with systemd and lightdm (once)..." >&2
  work=$(mktemp -d /var/tmp/glimmerpane-systemd-root.XXXXXX)
  mounted=()
  finish() {
    local status=$?
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true; done
    if grep -q " $work/" /proc/mounts; then echo "systemd-root: $work still has mounts; left in place" >&2
    else rm -rf --one-file-system "$work"; fi
    exit "$status"
  }
  trap finish EXIT
  tar -C "$work" -xf "$base"
  for fs in proc sys dev dev/pts; do
    mount --bind "/$fs" "$work/$fs"
    mounted+=("$work/$fs")
  done
  cp /etc/resolv.conf "$work/etc/resolv.conf" 2>/dev/null || true
  # Links where the cache is on the same mount, copies where it is not (inside a fresh root).
  share() { find "$1" -maxdepth 1 -name '*.deb' -exec sh -c 'cp -nl -t "$0" "$@" 2>/dev/null || cp -n -t "$0" "$@"' "$2" {} +; }
  share "$archives" "$work/var/cache/apt/archives/"
  in_root() {
    chroot "$work" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive "$@" </dev/null
  }
  in_root apt-get -q update >/dev/null
  in_root apt-get -q -y -o Dpkg::Use-Pty=0 --no-install-recommends install "${packages[@]}" >"$work/apt.log" \
    || { cat "$work/apt.log" >&2; exit 1; }
  rm "$work/apt.log"
  share "$work/var/cache/apt/archives" "$archives/"
  in_root apt-get clean
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}"; done
  mounted=()
  tar -C "$work" -cf "$root_tar.part" .
  mv "$root_tar.part" "$root_tar"
fi
echo "$root_tar"
