#!/usr/bin/env bash
# Proves that two builds of kelvane-render give byte-identical files: renders every log of a folder
# with both, in the chosen modes, and compares the files' md5 sums. Use it before landing a change that
# must not alter the output (a speed-up of the chips or the engine).
#
# Usage: tools/compare-renders.sh OLD_RENDER NEW_RENDER [LOG_FOLDER] [MODE...]
#   OLD_RENDER, NEW_RENDER  kelvane-render binaries (say, the base commit's build and yours)
#   LOG_FOLDER              folder of .vgm/.vgz logs (default: ../shared/vgm beside the repo)
#   MODE                    raw, stereo, multitrack (default: all three)
# Exit status 0 when every file matches, 1 when one differs or a render fails on one side only.
# Logs that both builds reject (an unsupported chip) count as matching.
set -u

if [ $# -lt 2 ]; then
    sed -n '2,11p' "$0" >&2
    exit 2
fi
old_render=$(realpath "$1")
new_render=$(realpath "$2")
logs=${3:-"$(dirname "$0")/../../shared/vgm"}
shift $(($# < 3 ? $# : 3))
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(raw stereo multitrack)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A mode_options=([raw]="--raw" [stereo]="" [multitrack]="--multitrack")

# Renders one log with one binary into its own folder and prints "md5  name" per file made.
render_sums()
{
    local binary=$1 log=$2 out=$3 mode=$4
    mkdir -p "$out"
    # shellcheck disable=SC2086 # the mode's options are words
    if ! "$binary" ${mode_options[$mode]} --out="$out" "$log" >"$out.log" 2>&1; then
        echo "render failed"
        return
    fi
    (cd "$out" && find . -type f -print0 | sort -z | xargs -0 -r md5sum)
}

failures=0
compared=0
for mode in "${modes[@]}"; do
    if [ -z "${mode_options[$mode]+set}" ]; then
        echo "unknown mode: $mode" >&2
        exit 2
    fi
    for log in "$logs"/*.vgm "$logs"/*.vgz; do
        [ -f "$log" ] || continue
        name=$(basename "$log")
        old_sums=$(render_sums "$old_render" "$log" "$work/old/$mode/$name" "$mode")
        new_sums=$(render_sums "$new_render" "$log" "$work/new/$mode/$name" "$mode")
        compared=$((compared + 1))
        if [ "$old_sums" == "$new_sums" ]; then
            if [ "$old_sums" == "render failed" ]; then
                echo "same    $mode  $name (both builds refuse it)"
            else
                echo "same    $mode  $name ($(echo "$old_sums" | wc -l) files)"
            fi
        else
            echo "DIFFERS $mode  $name"
            diff <(echo "$old_sums") <(echo "$new_sums") | sed 's/^/    /'
            failures=$((failures + 1))
        fi
        rm -rf "$work/old/$mode/$name" "$work/new/$mode/$name"
    done
done

echo "$((compared - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
