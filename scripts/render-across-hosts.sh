#!/usr/bin/env bash
# Renders VGM/VGZ logs and .zip packs on several machines with GNU parallel, then gathers the files,
# the manifests and (with --album) the album gain on this machine.
#
# Usage: scripts/render-across-hosts.sh HOSTFILE OUT [OPTIONS...] [--inputs-from=LIST] [--] [INPUTS...]
#   HOSTFILE  GNU parallel's --sshloginfile: one host a line ("user@host", "8/host" for 8 jobs
#             there, ":" for this machine without SSH)
#   OUT       the folder the files end up in; its manifest is OUT/manifest.jsonl unless
#             --manifest=FILE says otherwise
#   OPTIONS   kelvane-render's output, tag and tuning options (--format=flac, --multitrack, --album,
#             --tags=original, --ym-level=0.4, ...), given to every host alike
#   LIST      more inputs, one path a line or NUL-separated (find -print0): a collection too large
#             for one command line
#
# Each input goes to one host (--transferfile), renders there with kelvane-render into a folder of
# its own with a manifest of its own, and comes back (--return) before it is removed there
# (--cleanup). Here the files move into OUT, and one kelvane-render run takes the hosts' manifest
# lines into the manifest of OUT (only for files whose bytes arrived as recorded), renders here
# whatever a host did not deliver, and with --album writes the album gain over all the tracks; it
# reads the inputs from a list file, so no number of them reaches the limit on a command line. At the
# end the job folder is removed on every host (--cleanup leaves the folders it emptied). Every host must run the same Kelvane version ("kelvane-render --version"): checked first.
#
# KELVANE_RENDER names the program here, KELVANE_REMOTE_RENDER the one on the hosts (both default
# to kelvane-render on the PATH).
set -euo pipefail

fail() {
    echo "render-across-hosts: error: $*" >&2
    exit 1
}

[ $# -ge 3 ] || fail "usage: $0 HOSTFILE OUT [OPTIONS...] [--] INPUTS..."
hostfile=$1
out=$2
shift 2
render=${KELVANE_RENDER:-kelvane-render}
remote_render=${KELVANE_REMOTE_RENDER:-kelvane-render}

options=()
album=0
manifest=
list=
while [ $# -gt 0 ]; do
    case $1 in
        --) shift; break ;;
        --album) album=1; shift ;;
        --manifest=?*) manifest=${1#--manifest=}; shift ;;
        --inputs-from=?*) list=${1#--inputs-from=}; shift ;;
        --out=* | --skip-existing | --merge-manifest=* | --track=* | --jobs=* | --quiet | \
            --info | --raw | --patches-at=* | --patch-bank)
            fail "$1: this script sets it or does not render that way" ;;
        --*)
            # The options go into the command line the hosts' shells read: only plain words pass.
            [[ $1 =~ ^--[a-z0-9-]+(=[A-Za-z0-9._+-]+)?$ ]] || fail "$1: not an option this script passes on"
            options+=("$1")
            shift ;;
        *) break ;;
    esac
done
given=("$@")
if [ -n "$list" ]; then
    [ -f "$list" ] && [ -r "$list" ] || fail "$list: cannot read the list of inputs"
    # NUL-separated when it holds a NUL byte, else one path a line; strict, as kelvane-render reads it.
    separator=$'\n'
    [ "$(tr -cd '\000' < "$list" | head -c 1 | wc -c)" = 0 ] || separator=
    count=${#given[@]}
    while IFS= read -r -d "$separator" entry || [ -n "$entry" ]; do
        [ -n "$entry" ] || fail "$list: entry $((${#given[@]} - count + 1)) is empty"
        [[ $entry != *$'\r'* ]] || fail "$list: entry $((${#given[@]} - count + 1)) holds a carriage return"
        given+=("$entry")
    done < "$list"
fi
[ ${#given[@]} -ge 1 ] || fail "no input"
[ -r "$hostfile" ] || fail "$hostfile: cannot read the host file"
# The jobs run from the work folder's parent: paths given here are made absolute first.
case $hostfile in /*) ;; *) hostfile=$PWD/$hostfile ;; esac
case $render in */*) render=$(cd -- "$(dirname -- "$render")" && pwd)/${render##*/} ;; esac
command -v parallel > /dev/null || fail "GNU parallel is not installed (Debian: parallel)"
mkdir -p -- "$out"
out=$(cd -- "$out" && pwd)
manifest=${manifest:-$out/manifest.jsonl}
case $manifest in /*) ;; *) manifest=$PWD/$manifest ;; esac

# The inputs: files only (a folder or a playlist names files the hosts would not get), each name
# once, since the outputs are named after the inputs and all land in OUT.
inputs=()
declare -A seen=()
for input in "${given[@]}"; do
    [ -f "$input" ] || fail "$input: not a file (logs and .zip packs go to hosts; folders and playlists do not)"
    case ${input,,} in
        *.m3u | *.m3u8) fail "$input: a playlist names files the hosts would not get; give the files" ;;
        *.zip) [ "$album" = 0 ] || fail "$input: a pack is an album of its own; --album takes logs" ;;
    esac
    name=${input##*/}
    [ -z "${seen[${name%.*}]:-}" ] || fail "$input: another input has the name ${name%.*}; their files would clash in OUT"
    seen[${name%.*}]=1
    case $input in /*) ;; *) input=$PWD/$input ;; esac
    inputs+=("$input")
done

# Every host runs the same version as this machine.
want=$("$render" --version) || fail "$render does not run here"
versions=$(parallel --will-cite --nonall --tag --sshloginfile "$hostfile" "$(printf '%q' "$remote_render") --version" 2>&1) ||
    fail "a host cannot run $remote_render: $versions"
while IFS=$'\t' read -r host version; do
    [ "$version" = "$want" ] || fail "host $host runs '$version', this machine '$want'"
done <<< "$versions"

# The work folder: job N's input is STAGE/N/NAME, its outputs come back to STAGE/N/out and its
# manifest to STAGE/N/manifest.jsonl. Paths are relative to the folder above STAGE, which is
# where a host puts what it is sent (under its home folder) and where this machine runs ":" jobs
# in place (GNU parallel runs them without transfers).
stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-hosts.XXXXXX")
stage_name=$(basename -- "$stage")
cd -- "$(dirname -- "$stage")"
# What the jobs leave: here the work folder; on each host the same folder below its home, which
# --cleanup empties of the files it moved but leaves standing (":" runs here, in the folder here).
remove_work_folders() {
    rm -rf -- "$stage"
    parallel --will-cite --nonall --sshloginfile "$hostfile" "rm -rf -- $stage_name" > /dev/null 2>&1 || true
}
trap remove_work_folders EXIT
job_paths=()
for index in "${!inputs[@]}"; do
    folder=$stage_name/$((index + 1))
    mkdir -p -- "$folder"
    ln -- "${inputs[$index]}" "$folder/" 2> /dev/null || cp -- "${inputs[$index]}" "$folder/"
    job_paths+=("$folder/${inputs[$index]##*/}")
done

# {//} is the job's folder; {#} its place in the order given, the track number of an --album run.
quoted_options=$(printf ' %q' "${options[@]}" --jobs=1 --quiet)
track=
[ "$album" = 0 ] || track=" --track={#}/${#inputs[@]}"
remote="mkdir -p -- {//}/out && $(printf '%q' "$remote_render")$quoted_options$track --out={//}/out --manifest={//}/manifest.jsonl -- {}"
status=0
printf '%s\0' "${job_paths[@]}" |
    parallel --will-cite -0 --sshloginfile "$hostfile" --transferfile {} --return {//}/out \
        --return {//}/manifest.jsonl --cleanup "$remote" || status=$?
# GNU parallel's status: the number of jobs that failed (101: more than 100), above that its own error.
if [ "$status" -gt 101 ]; then
    echo "render-across-hosts: GNU parallel failed (status $status); what did not come back renders here" >&2
elif [ "$status" != 0 ]; then
    echo "render-across-hosts: $([ "$status" = 101 ] && echo "over 100" || echo "$status") inputs failed on their hosts; they render here" >&2
fi

# Gather: the files into OUT, the hosts' manifests into one; then one run here takes in their lines
# for the files that arrived intact, renders what is missing and writes the album gain.
: > "$stage/hosts.jsonl"
for path in "${job_paths[@]}"; do
    folder=$(dirname -- "$path")
    [ -d "$folder/out" ] && cp -R -- "$folder/out/." "$out/"
    [ -f "$folder/manifest.jsonl" ] && cat -- "$folder/manifest.jsonl" >> "$stage/hosts.jsonl"
done
final=("${options[@]}" --out="$out" --manifest="$manifest" --merge-manifest="$stage/hosts.jsonl" --skip-existing)
[ "$album" = 0 ] || final+=(--album)
printf '%s\0' "${inputs[@]}" > "$stage/inputs.list"
"$render" "${final[@]}" --inputs-from="$stage/inputs.list"
