#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs commands in a brand-new, minimal Debian system (bookworm, or the release named by
# DEBIAN_RELEASE) on a clean clone of the committed HEAD. A machine that has been worked on
# holds packages that a new one lacks, so a green run there proves little; here only what the
# project's own scripts install is present.
#
# Usage, as root, from anywhere inside the repository:
#   tools/fresh-root.sh                        # the README's test command: tools/test.sh
#   tools/fresh-root.sh tools/run.sh 'ctest --test-dir build -L e2e'
#   KEEP=1 tools/fresh-root.sh ...             # keep the root afterwards to look inside
#   DEBIAN_RELEASE=trixie tools/fresh-root.sh  # in Debian 13 instead of Debian 12
#
# Each argument is one shell command, run in order inside the root, in the clone's top folder;
# the first that fails ends the run with its status. The base system (mmdebstrap's apt
# variant: apt and nothing else) is made once and kept as a tarball in $GLIMMERPANE_ROOT_CACHE
# (default /var/cache/glimmerpane-ci), one per release; the packages apt downloads are kept
# there too, so a later run installs the same packages afresh without fetching them again.
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
(($# > 0)) || set -- tools/test.sh
[[ $(id -u) -eq 0 ]] || { echo "fresh-root: must run as root (chroot and mount)" >&2; exit 1; }

release=${DEBIAN_RELEASE:-bookworm}
base=$("$(dirname "$0")/debian-base.sh" "$release")
cache=$(dirname "$base")
archives=$cache/apt-archives/$release

root=$(mktemp -d /var/tmp/glimmerpane-root.XXXXXX)
mounted=()
finish() {
  local status=$?
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  if [[ -n ${KEEP:-} ]]; then
    echo "fresh-root: the root is kept at $root"
  else
    # Only after every mount is gone, so nothing of the host is removed through one.
    if ! grep -q " $root[/ ]" /proc/mounts; then rm -rf --one-file-system "$root"; fi
  fi
  exit "$status"
}
trap finish EXIT
tar -C "$root" -xf "$base"
# The root is a mount of its own, as / is on a real machine: tools inside may then make their
# mounts private (unshare --propagation private). Private, so that nothing mounted in it
# shows up in the host's tree.
mount --bind "$root" "$root"
mounted+=("$root")
mount --make-private "$root"
for fs in proc sys dev dev/pts dev/shm; do
  mkdir -p "$root/$fs"
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done
# The control groups under /sys too, which systemd-nspawn needs to boot a system (the tests'
# real systemd); seen from the host's, never changing it.
mount --rbind /sys/fs/cgroup "$root/sys/fs/cgroup"
mount --make-rslave "$root/sys/fs/cgroup"
mounted+=("$root/sys/fs/cgroup")
mkdir -p "$root/var/cache/apt/archives"
mount --bind "$archives" "$root/var/cache/apt/archives"
mounted+=("$root/var/cache/apt/archives")
# The cache itself is there too, at the same path: the roots that the commands inside make
# (the package stages) start from the same base systems and downloads, not from new ones.
mkdir -p "$root$cache"
mount --bind "$cache" "$root$cache"
mounted+=("$root$cache")
# apt in the root must keep what it downloads, so the bind-mounted cache fills.
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/10keep-downloads"
rm -f "$root/etc/apt/apt.conf.d/docker-clean"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$root/src"
git clone --quiet "$top" "$root/src/glimmerpane"

start=$SECONDS
for cmd in "$@"; do
  echo "fresh-root: \$ $cmd"
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 CI=true GLIMMERPANE_ROOT_CACHE="$cache" bash -c "cd /src/glimmerpane && $cmd" </dev/null
done
echo "fresh-root: all commands passed in $((SECONDS - start)) s"
