#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
set -u
cd "$(dirname "$0")"
. scripts/deps.sh
# The end-to-end test drives the player under a virtual display and records what it plays.
# The media-key test talks to the player over a private session bus; tags are read back with metaflac;
# the across-hosts render script runs through GNU parallel (rsync carries files to real hosts).
kelvane_install_deps xvfb xdotool x11-utils x11-xserver-utils imagemagick sox pv dbus playerctl flac parallel rsync
kelvane_configure_and_build build
cd build && ctest --output-on-failure -j2 --timeout 600
