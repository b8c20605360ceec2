#!/usr/bin/env bash
# Copies the files of the checkout REPO into DEST as a fresh clone would hold them (new files
# not yet committed included), without any build tree; without git, every file but the build
# trees and .git.
# Usage: copy_checkout.sh REPO DEST
set -euo pipefail
repo="$1"
dest="$2"
mkdir -p "$dest"
if command -v git >/dev/null && git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$repo" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        tar --null -T - -cf -) | tar -xf - -C "$dest"
else
    tar -C "$repo" --exclude='./build' --exclude='./build-*' --exclude='./.git' -cf - . |
        tar -xf - -C "$dest"
fi
