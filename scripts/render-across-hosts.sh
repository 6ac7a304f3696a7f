#!/usr/bin/env bash
# Renders VGM/VGZ logs and packs (folders, .m3u playlists, .zip files) on several machines with GNU
# parallel, then gathers the files, the manifests and the album gain on this machine.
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
# Packs are taken apart here into their tracks (a zip's entries written out), each named and
# numbered as a run here would name and number it. Each tune goes to one host (--transferfile),
# renders there with kelvane-render into a folder of its own with a manifest of its own, and comes
# back (--return). Here the files move into OUT, and one kelvane-render run over the inputs as given
# takes the hosts' manifest lines into the manifest of OUT (only for files whose bytes arrived as
# recorded), renders here whatever a host did not deliver, and writes the album gain (each pack's,
# or with --album the whole run's); it reads the inputs from a list file, so no number of them
# reaches the limit on a command line. At the end the job folder is removed on every host. Every
# host must run the same Kelvane version ("kelvane-render --version"): checked first.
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
            --info | --raw | --patches-at=* | --patch-bank | --stage-tracks=*)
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

# The inputs as given (logs, and packs: folders, playlists, zips), made absolute.
inputs=()
for input in "${given[@]}"; do
    [ -e "$input" ] || fail "$input: no such file or folder"
    case $input in /*) ;; *) input=$PWD/$input ;; esac
    inputs+=("$input")
done

want=$("$render" --version) || fail "$render does not run here"

# The work folder. kelvane-render puts each tune there as a log of its own (a pack's tracks one by
# one: a playlist's or folder's file, a zip's entry), named as its outputs will be, in STAGE/N/ for
# the N-th tune of the run, and tells each one's output folder below OUT ("." or the pack's folder)
# and track option (the pack order, or the order of an --album run); it also refuses inputs whose
# files would clash in OUT. Job N's outputs come back to STAGE/N/out and its manifest to
# STAGE/N/manifest.jsonl. Paths are relative to the folder above STAGE, which is where a host puts
# what it is sent (under its home folder) and where this machine runs ":" jobs in place (GNU
# parallel runs them without transfers).
stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-hosts.XXXXXX")
stage_name=$(basename -- "$stage")
cd -- "$(dirname -- "$stage")"
# What the jobs leave: here the work folder; on each host the same folder below its home, which
# --cleanup empties of the inputs it sent but not of the files it brought back (":" runs here).
remove_work_folders() {
    rm -rf -- "$stage"
    parallel --will-cite --nonall --sshloginfile "$hostfile" "rm -rf -- $stage_name" > /dev/null 2>&1 || true
}
trap remove_work_folders EXIT

# Every host runs the same version as this machine. Each answers with a line "HOST<tab>VERSION" on
# standard output; what parallel and ssh say besides is kept apart and shown only if the check fails.
# A round in which no host answered at all is asked once more before giving up.
for round in 1 2; do
    parallel --will-cite --nonall --tag --sshloginfile "$hostfile" "$(printf '%q' "$remote_render") --version" \
        > "$stage/versions" 2> "$stage/version-notes" ||
        fail "a host cannot run $remote_render: $(cat -- "$stage/versions" "$stage/version-notes")"
    grep -q '[^[:space:]]' "$stage/versions" && break
    [ "$round" = 2 ] && fail "no host answered with its version: $(cat -- "$stage/version-notes")"
done
while IFS=$'\t' read -r host version; do
    [ -n "$host$version" ] || continue
    [ "$version" = "$want" ] || fail "host $host runs '$version', this machine '$want'"
done < "$stage/versions"
printf '%s\0' "${inputs[@]}" > "$stage/inputs.list"
stage_options=("${options[@]}" --out="$out" --stage-tracks="$stage" --inputs-from="$stage/inputs.list")
[ "$album" = 0 ] || stage_options+=(--album)
"$render" "${stage_options[@]}" > "$stage/tunes" || fail "the inputs cannot be sent (see above)"
job_paths=()
parent=$(dirname -- "$stage")
# The three lists stay open for the whole loop: a collection of 50,000 tunes is 150,000 lines.
exec 3> "$stage/paths" 4> "$stage/folders" 5> "$stage/tracks"
while IFS= read -r -d '' path && IFS= read -r -d '' folder && IFS= read -r -d '' track; do
    job_paths+=("${path#"$parent/"}")
    printf '%s\0' "${job_paths[-1]}" >&3
    printf '%s\0' "$folder" >&4
    printf '%s\0' "$track" >&5
done < "$stage/tunes"
exec 3>&- 4>&- 5>&-
[ ${#job_paths[@]} -ge 1 ] || fail "no tune in the inputs"

# {1} is the tune, {1//} its job's folder, {2} its output folder below OUT, {3} its track option
# (none, or "--track=N/TOTAL": the shell variable drops an empty one).
quoted_options=$(printf ' %q' "${options[@]}" --jobs=1 --quiet)
remote="t={3}; mkdir -p -- {1//}/out/{2} && $(printf '%q' "$remote_render")$quoted_options \${t:+\"\$t\"} --out={1//}/out/{2} --manifest={1//}/manifest.jsonl -- {1}"
status=0
parallel --will-cite -0 --sshloginfile "$hostfile" --transferfile {1} --return {1//}/out \
    --return {1//}/manifest.jsonl --cleanup "$remote" \
    :::: "$stage/paths" ::::+ "$stage/folders" ::::+ "$stage/tracks" || status=$?
# GNU parallel's status: the number of jobs that failed (101: more than 100), above that its own error.
if [ "$status" -gt 101 ]; then
    echo "render-across-hosts: GNU parallel failed (status $status); what did not come back renders here" >&2
elif [ "$status" != 0 ]; then
    echo "render-across-hosts: $([ "$status" = 101 ] && echo "over 100" || echo "$status") inputs failed on their hosts; they render here" >&2
fi

# Gather: the files into OUT, the hosts' manifests into one; then one run here takes in their lines
# for the files that arrived intact, renders what is missing and writes the album gain.
# One cp and one cat for all the jobs (xargs splits them at the argument limit), not two per tune.
returned=()
manifests=()
for path in "${job_paths[@]}"; do
    folder=${path%/*}
    [ ! -d "$folder/out" ] || returned+=("$folder/out/.")
    [ ! -f "$folder/manifest.jsonl" ] || manifests+=("$folder/manifest.jsonl")
done
[ ${#returned[@]} = 0 ] || printf '%s\0' "${returned[@]}" | xargs -0 cp -R -t "$out" --
: > "$stage/hosts.jsonl"
[ ${#manifests[@]} = 0 ] || printf '%s\0' "${manifests[@]}" | xargs -0 cat -- > "$stage/hosts.jsonl"
final=("${options[@]}" --out="$out" --manifest="$manifest" --merge-manifest="$stage/hosts.jsonl" --skip-existing)
[ "$album" = 0 ] || final+=(--album)
"$render" "${final[@]}" --inputs-from="$stage/inputs.list"
