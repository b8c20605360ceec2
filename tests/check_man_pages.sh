#!/usr/bin/env bash
# Checks manual pages: groff formats each without a single warning, mandoc's lint finds nothing
# down to style level, man shows it, and its header carries the version.
# Usage: check_man_pages.sh VERSION PAGE...
set -uo pipefail
version="$1"
shift
status=0
for page in "$@"; do
    warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
    if [ -n "$warnings" ]; then
        echo "groff warns about $page:"
        echo "$warnings"
        status=1
    fi
    lint="$(mandoc -Tlint -W style "$page" 2>&1)"
    if [ -n "$lint" ]; then
        echo "mandoc -Tlint -W style reports on $page:"
        echo "$lint"
        status=1
    fi
    if ! head -n 1 "$page" | grep -q "^\.TH .* \"asset-tools $version\" "; then
        echo "$page: the .TH line does not carry \"asset-tools $version\": $(head -n 1 "$page")"
        status=1
    fi
    shown="$(MANWIDTH=80 man -l -P cat "$page" 2>&1)"
    if [ $? -ne 0 ] || ! grep -q '^NAME' <<<"$shown" || ! grep -q '^EXIT STATUS' <<<"$shown"; then
        echo "man -l does not show $page:"
        echo "$shown" | head -20
        status=1
    fi
done
[ $status -eq 0 ] && echo "$# manual pages checked"
exit $status
