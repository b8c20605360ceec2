#!/usr/bin/env bash
# Builds a fresh, minimal Debian system with debootstrap (from the package archive this machine
# uses) and follows the README in it, as root, the way a new user would: a fresh clone of this
# checkout with the shared test images beside it, then the README's two commands. Needs root;
# takes a while (the system, the packages, two builds and the suite); not part of CI.
# Usage: check_fresh_debian.sh [release, default trixie] [directory, default /var/tmp/fresh-RELEASE]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
release="${1:-trixie}"
root="${2:-/var/tmp/fresh-$release}"
mirror="$(grep -h -m1 -E '^(URIs:|deb) ' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list \
    2>/dev/null | grep -o 'https\?://[^ ]*debian/\?' | head -n 1 || true)"
mirror="${mirror:-http://deb.debian.org/debian}"

command -v debootstrap >/dev/null || "$repo/scripts/install_deps.sh" debootstrap
if [ ! -x "$root/usr/bin/apt-get" ]; then
    echo "== debootstrap $release from $mirror into $root"
    debootstrap --variant=minbase "$release" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
        tail -n 20 "$root.debootstrap.log" >&2
        exit 1
    }
fi
# A new machine knows no package lists yet.
rm -rf "$root"/var/lib/apt/lists/*

mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" || true; done
}
trap cleanup EXIT
for fs in proc sys dev dev/pts; do
    mkdir -p "$root/$fs"
    mount --bind "/$fs" "$root/$fs"
    mounted+=("$root/$fs")
done

rm -rf "$root/work"
mkdir -p "$root/work"
git clone -q "$repo" "$root/work/main"
if [ -d "$repo/../shared" ]; then
    mkdir -p "$root/work/shared"
    for d in pngsuite pngsuite-full; do
        [ -d "$repo/../shared/$d" ] && cp -r "$repo/../shared/$d" "$root/work/shared/"
    done
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
        bash -c "cd /work/main && $1"
}
echo "== Debian $(cat "$root/etc/debian_version"): bash scripts/run_examples.sh"
in_root "bash scripts/run_examples.sh" 2>&1 | tee "$root.examples.log" | tail -n 5
echo "== Debian $(cat "$root/etc/debian_version"): bash scripts/run_tests.sh"
in_root "bash scripts/run_tests.sh" >"$root.tests.log" 2>&1 && rc=0 || rc=$?
grep -E 'tests passed|tests failed|^== ' "$root.tests.log" || true
echo "run_tests.sh exited with $rc; the whole log is $root.tests.log"
exit $rc
