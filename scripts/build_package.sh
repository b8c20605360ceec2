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

# The package holds the four programs and their manual pages, and no other program.
deb="$(ls "$out"/asset-tools_"$version"_*.deb)"
contents="$(dpkg-deb -c "$deb" | awk '{ print $NF }')"
tools=(explode_font glue_font explode_atlas glue_atlas)
for tool in "${tools[@]}"; do
    for file in "./usr/bin/$tool" "./usr/share/man/man1/$tool.1.gz"; do
        grep -qxF "$file" <<<"$contents" || { echo "error: the package lacks $file" >&2; exit 1; }
    done
done
programs="$(grep -c '^\./usr/bin/.' <<<"$contents" || true)"
if [ "$programs" -ne ${#tools[@]} ]; then
    echo "error: the package holds $programs programs, not ${#tools[@]}:" >&2
    grep '^\./usr/bin/.' <<<"$contents" >&2
    exit 1
fi
echo "package contents: ${tools[*]} and their manual pages"

echo "== lintian -I -E --pedantic $(basename "$changes")"
lintian -I -E --pedantic "$changes" | tee "$out/lintian.log"
if grep -E '^[EW]: ' "$out/lintian.log" >/dev/null; then
    echo "error: lintian reports errors or warnings (above)" >&2
    exit 1
fi
echo "lintian: no error or warning"
