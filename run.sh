#!/usr/bin/env bash
# Installs what is missing, builds Kelvane and starts it on FILE (or on the bundled demo tune).
# Without a display it renders the tune to a WAV file with kelvane-render instead.
set -u
cd "$(dirname "$0")"
. scripts/deps.sh
kelvane_install_deps
# The configuration test.sh uses too (switching between them recompiles nothing); only the two programs.
kelvane_configure_and_build build --target Kelvane kelvane-render

file="${1:-}"
if [ -z "$file" ]; then
    file=Source/GUI/demo.vgz
fi
if [ ! -f "$file" ]; then
    echo "run.sh: no such file: $file" >&2
    exit 2
fi
file="$(realpath "$file")"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    out="${TMPDIR:-/tmp}/kelvane-renders-$(id -u)"
    mkdir -p "$out"
    echo "run.sh: no display here (DISPLAY is not set), so the tune is rendered to a file instead." >&2
    build/Source/cli/kelvane-render --quiet --out="$out" --format=wav "$file" || exit 1
    echo "run.sh: wrote $out/$(basename "${file%.*}").wav"
    exit 0
fi
exec build/Source/app/Kelvane_artefacts/Release/Kelvane "$file"
