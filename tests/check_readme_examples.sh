#!/usr/bin/env bash
# Runs the README's examples as a new user would paste them: in a fresh copy of the checkout,
# after the README's first command, in the order they stand. A block fenced as ```sh is run line
# by line. In any other block, a line "$ command" is run, and the lines after it (up to the next
# "$ " line or the block's end) are what it must print, word for word with whitespace folded
# (so "ls" in columns reads the same as one name a line; for "ls" the words are compared in
# sorted order, since a terminal lists them down its columns); a line "..." stands for any
# output.
# Commands that are the test suite itself, take minutes, install packages or regenerate the
# committed samples are not run; they are listed as skipped.
# Usage: check_readme_examples.sh REPO
set -uo pipefail
repo="$(cd "$1" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
copy="$scratch/checkout"
mkdir -p "$copy"
"$repo/scripts/copy_checkout.sh" "$repo" "$copy"
[ -d "$repo/../shared" ] && ln -s "$(cd "$repo/.." && pwd)/shared" "$scratch/shared"

skip_pattern='scripts/run_examples\.sh|scripts/run_tests\.sh|scripts/run_bench\.sh|scripts/fuzz\.sh|scripts/build_package\.sh|scripts/check_fresh_debian\.sh|^apt-get |make_sample_[a-z]*\.py'

cd "$copy" || exit 1
echo "== the README's first command: bash scripts/run_examples.sh"
bash scripts/run_examples.sh >"$scratch/first.log" 2>&1 || {
    cat "$scratch/first.log"
    echo "the README's first command failed"
    exit 1
}

status=0
ran=0
# Compares the words of `expected` (a file, "..." lines match anything) with those of `actual`.
matches() {  # expected, actual, command
    local -a want got
    local order=cat
    [[ "$3" == ls\ * ]] && order=sort
    mapfile -t want < <(sed 's/^\.\.\.$/\x01/' "$1" | tr -s ' \t\n' '\n\n\n' | sed '/^$/d' | $order)
    mapfile -t got < <(tr -s ' \t\n' '\n\n\n' <"$2" | sed '/^$/d' | $order)
    # The "..." marks cut the expected words into segments: the first must begin the output, the
    # last must end it, and those between must follow in order.
    local -a segments=() bounds=()
    local i k=0
    for ((i = 0; i <= ${#want[@]}; i++)); do
        if [ $i -eq ${#want[@]} ] || [ "${want[$i]}" = $'\x01' ]; then
            bounds+=("$k:$i")
            k=$((i + 1))
        fi
    done
    local first=0 last=$((${#bounds[@]} - 1)) pos=0 end=${#got[@]} s from to n
    for ((s = 0; s <= last; s++)); do
        from=${bounds[$s]%:*}
        to=${bounds[$s]#*:}
        n=$((to - from))
        if [ $s -eq $last ] && [ $last -gt $first ]; then
            # The last segment ends the output.
            local at=$((end - n))
            [ $at -lt $pos ] && return 1
            for ((k = 0; k < n; k++)); do [ "${got[$((at + k))]}" = "${want[$((from + k))]}" ] || return 1; done
            return 0
        fi
        local found=-1 at
        for ((at = pos; at + n <= end; at++)); do
            for ((k = 0; k < n; k++)); do [ "${got[$((at + k))]}" = "${want[$((from + k))]}" ] || break; done
            if [ $k -eq $n ]; then found=$at; break; fi
            [ $s -eq $first ] && break  # the first segment must begin the output
        done
        [ $found -lt 0 ] && return 1
        pos=$((found + n))
    done
    [ $pos -eq $end ]  # no "..." at all: the output is exactly the words shown
}
run_example() {  # command, expected-output file or "" when the output is not shown
    local command="$1" expected="$2"
    if grep -qE "$skip_pattern" <<<"$command"; then
        echo "skipped: $command"
        return
    fi
    ran=$((ran + 1))
    bash -c "set -e; $command" </dev/null >"$scratch/actual" 2>&1
    local rc=$?
    # Shell state an example sets for the ones after it (PATH) carries over.
    if [[ "$command" == export\ * ]]; then eval "$command"; fi
    if [ $rc -ne 0 ]; then
        echo "FAILED (status $rc): $command"
        sed 's/^/    /' "$scratch/actual" | head -n 20
        status=1
    elif [ -n "$expected" ] && ! matches "$expected" "$scratch/actual" "$command"; then
        echo "FAILED (output differs): $command"
        echo "  README shows:"
        sed 's/^/    /' "$expected"
        echo "  it printed:"
        sed 's/^/    /' "$scratch/actual" | head -n 40
        status=1
    else
        echo "ok: $command"
    fi
}

fence=""
command=""
expected="$scratch/expected"
flush() {
    if [ -n "$command" ]; then run_example "$command" "$expected"; fi
    command=""
}
while IFS= read -r line || [ -n "$line" ]; do
    if [[ "$line" == '```'* ]]; then
        if [ -z "$fence" ]; then
            fence="${line#\`\`\`}"
            [ -z "$fence" ] && fence=plain
        else
            flush
            fence=""
        fi
        continue
    fi
    case "$fence" in
        "") ;;
        sh) [[ -n "${line// /}" ]] && run_example "$line" "" ;;
        *)
            if [[ "$line" == '$ '* ]]; then
                flush
                command="${line#\$ }"
                : >"$expected"
            elif [ -n "$command" ]; then
                printf '%s\n' "$line" >>"$expected"
            fi
            ;;
    esac
done <README.md

echo "$ran README examples run"
exit $status
