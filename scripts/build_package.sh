#!/usr/bin/env bash
# Builds the Debian package with debhelper (dpkg-buildpackage -us -uc -b, Debian's hardening
# flags) from a copy of the source in build/package/, and checks it with lintian. Fails on any
# lintian error or warning; informational tags are printed.
# Usage: build_package.sh        The package lands in build/package/.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/install_deps.sh" debhelper dpkg-dev lintian

version="$(dpkg-parsechangelog -l "$repo/debian/changelog" -S Version)"
out="$repo/build/package"
src="$out/asset-tools-$version"
rm -rf "$out"
mkdir -p "$src"
"$repo/scripts/copy_checkout.sh" "$repo" "$src"

(cd "$src" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || {
    tail -n 40 "$out/build.log" >&2
    echo "error: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
    exit 1
}
changes="$(ls "$out"/asset-tools_"$version"_*.changes)"
ls "$out"/*.deb

echo "== lintian -I -E --pedantic $(basename "$changes")"
lintian -I -E --pedantic "$changes" | tee "$out/lintian.log"
if grep -E '^[EW]: ' "$out/lintian.log" >/dev/null; then
    echo "error: lintian reports errors or warnings (above)" >&2
    exit 1
fi
echo "lintian: no error or warning"
