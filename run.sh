#!/usr/bin/env bash
# Installs what is missing, builds Kelvane and starts it on FILE (or on the demo tune).
set -u
cd "$(dirname "$0")"
. scripts/deps.sh
kelvane_install_deps
kelvane_configure_and_build build

file="${1:-}"
if [ -z "$file" ] && [ -f Source/GUI/demo.vgz ]; then
    file=Source/GUI/demo.vgz
fi
if [ -x build/Source/app/Kelvane_artefacts/Release/Kelvane ]; then
    exec build/Source/app/Kelvane_artefacts/Release/Kelvane ${file:+"$(realpath "$file")"}
fi
# Until the windowed player exists, describe the log instead of playing it.
if [ -z "$file" ]; then
    echo "usage: ./run.sh FILE.vgm|FILE.vgz" >&2
    exit 2
fi
exec build/Source/cli/kelvane-render --info "$file"
