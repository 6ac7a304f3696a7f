#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
set -u
cd "$(dirname "$0")"
. scripts/deps.sh
kelvane_install_deps
kelvane_configure_and_build build -DKELVANE_WARNINGS_AS_ERRORS=ON
cd build && ctest --output-on-failure -j2 --timeout 600
