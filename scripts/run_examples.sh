#!/usr/bin/env bash
# Installs what is missing, builds the tools and runs them on the bundled sample data: the font
# sheet round trip (explode, glue, explode again) and the atlas round trip (explode, edit, glue),
# each checked. Stops with a non-zero status when a check fails.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/install_deps.sh"
"$repo/scripts/build.sh" --target explode_font glue_font explode_atlas glue_atlas png_pixels >/dev/null

bin="$repo/build"
results="$repo/build/examples"
rm -rf "$results"
mkdir -p "$results/glyphs" "$results/sheet" "$results/glyphs_again" "$results/atlas_entries"
font=dejavu_sans_18.png

echo "== explode_font: the sample sheet into one PNG per character"
"$bin/explode_font/explode_font" "$repo/examples/$font" "$results/glyphs" \
    >"$results/explode_font.log"
tail -n 2 "$results/explode_font.log"
echo "$(ls "$results/glyphs" | wc -l) glyph files written to $results/glyphs"

echo "== glue_font: the glyph files back into a sheet"
"$bin/glue_font/glue_font" "$results/sheet/$font" "$results/glyphs"

echo "== explode_font: the glued sheet gives the same glyph files again"
"$bin/explode_font/explode_font" "$results/sheet/$font" "$results/glyphs_again" \
    >"$results/explode_again.log"
if diff -r "$results/glyphs" "$results/glyphs_again" >/dev/null; then
    echo "$(ls "$results/glyphs_again" | wc -l) glyph files in $results/glyphs_again," \
        "identical to those in $results/glyphs"
else
    echo "the glyph files of the glued sheet differ from the first ones:" >&2
    diff -r "$results/glyphs" "$results/glyphs_again" >&2 || true
    exit 1
fi
echo "progress logs: $results/explode_font.log, $results/explode_again.log"

# The atlas round trip works on a copy: the files under examples/ are never written.
atlas="$results/atlas"
entries="$results/atlas_entries"
pixels="$bin/sample_helpers/png_pixels"
cp -R "$repo/examples/atlas" "$atlas"
echo "== explode_atlas: every entry of a copy of the sample atlas into a PNG and an offset file"
"$bin/explode_atlas/explode_atlas" "$atlas/sprites.txt" "$atlas" "$entries"
for offset in "$entries"/*.offset; do
    entry="$(basename "$offset" .offset)"
    echo "$entry.png: $(tr '\n' ' ' <"$offset")"
done
echo "$(ls "$entries" | wc -l) files written to $entries"

echo "== edit: paint a 6x4 rectangle into gem.png, move tree.png's anchor"
# gem.png is cut at (64, 0), so its pixels (10, 12) to (15, 15) are the atlas's (74, 12) to
# (79, 15).
"$pixels" paint "$entries/gem.png" 10 12 6 4 '#ff00ffff'
printf 'OffsetX=16\nOffsetY=60\n' >"$entries/tree.offset"
echo "gem.png: 6x4 pixels at (10, 12) painted #ff00ffff; tree.offset: OffsetX=16 OffsetY=60"

echo "== glue_atlas: the entries back into the atlas images, the offsets into the index"
"$bin/glue_atlas/glue_atlas" "$atlas/sprites.txt" "$atlas" "$entries"

failed=0
check() {  # what, expected, actual
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        printf 'FAILED: %s\n  expected: %s\n  found:    %s\n' "$1" "$2" "$3" >&2
        failed=1
    fi
}
compare_pixels() {  # first PNG, second PNG: what png_pixels diff says, whatever its status
    "$pixels" diff "$1" "$2" || [ $? -eq 1 ]
}
check "sprites.png differs from the sample in the painted pixels only" \
    "24 of 8192 pixels differ, all within 6x4 at (74, 12)" \
    "$(compare_pixels "$repo/examples/atlas/sprites.png" "$atlas/sprites.png")"
check "the painted pixels hold the paint" \
    "#ff00ffff #ff00ffff" \
    "$("$pixels" pixel "$atlas/sprites.png" 74 12) $("$pixels" pixel "$atlas/sprites.png" 79 15)"
check "tiles.png, whose entries were not edited, is the sample's, byte for byte" \
    "same" "$(cmp -s "$repo/examples/atlas/tiles.png" "$atlas/tiles.png" && echo same || echo differs)"
check "sprites.txt differs from the sample in tree.png's line only" \
    "5c5 < tree.png 96 0 32 64 off 16 62 --- > tree.png 96 0 32 64 off 16 60" \
    "$(diff "$repo/examples/atlas/sprites.txt" "$atlas/sprites.txt" | tr '\n' ' ' | sed 's/ $//')"

echo "== glue_atlas again, with nothing edited since"
# A file written anew gets a new inode (it is renamed into place) and a new modification time.
files_now() { stat -c '%n %i %s %.9Y' "$atlas"/*; }
before="$(files_now)"
second="$("$bin/glue_atlas/glue_atlas" "$atlas/sprites.txt" "$atlas" "$entries")"
echo "$second"
check "both atlas images are unchanged" \
    "$atlas/sprites.png unchanged $atlas/tiles.png unchanged" "$(echo $second)"
check "the second glue wrote no file" "$before" "$(files_now)"
[ $failed -eq 0 ] || { echo "the atlas round trip failed a check (above)" >&2; exit 1; }
echo "glued atlas and index: $atlas; entries: $entries"
