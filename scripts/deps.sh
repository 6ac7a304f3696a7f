#!/usr/bin/env bash
# Installs the Debian packages Kelvane needs to build and test. Sourced by run.sh and test.sh.
# Usage: kelvane_install_deps [extra packages...]
# libresample1-dev only builds the resampler comparison in bench/ (the program converts with libsoxr).
# TagLib writes the tags of exported files, libebur128 is the reference the loudness meter is tested
# against, GIO (GLib) carries the desktop's media-player interface on D-Bus.
kelvane_packages=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source libsoxr-dev libresample1-dev
    libflac-dev libvorbis-dev libogg-dev libjack-jackd2-dev
    libgtest-dev libbenchmark-dev
    libtag1-dev libebur128-dev libglib2.0-dev
)

kelvane_install_deps()
{
    local wanted=("${kelvane_packages[@]}" "$@")
    local missing=()
    for pkg in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local cmd="apt-get install -y --no-install-recommends ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Kelvane needs these Debian packages: ${missing[*]}" >&2
        echo "Install them as root with:" >&2
        echo "    apt-get update && $cmd" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || { echo "apt-get update failed" >&2; exit 1; }
    # juce-modules-source pulls in the X11, ALSA and FreeType development packages it needs.
    apt-get install -y -qq "${missing[@]}" >/dev/null || { echo "apt-get install failed: $cmd" >&2; exit 1; }
}

# The one configuration of build/ that run.sh and test.sh share. Every option that changes a compile
# command is set here, so that neither script recompiles what the other built (and an old folder
# configured otherwise, say for a sanitizer, comes back to it).
kelvane_configure_options=(
    -G Ninja -DCMAKE_BUILD_TYPE=Release
    -DKELVANE_WARNINGS_AS_ERRORS=ON -DKELVANE_SANITIZE= -DKELVANE_FUZZ=OFF
)

# Usage: kelvane_configure_and_build DIR [-DOPTION=VALUE...] [--target TARGET...]
# Options (-D...) go to CMake after the shared ones; anything else goes to the build (no target: all).
kelvane_configure_and_build()
{
    local dir="$1"; shift
    local launcher=() options=() build=()
    for arg in "$@"; do
        case "$arg" in
            -D*) options+=("$arg") ;;
            *) build+=("$arg") ;;
        esac
    done
    # Paths below the project count relative to it, so clones in other folders share the cache.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
    command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Configuring again is cheap and keeps the shared options in force on an old build folder.
    cmake -S . -B "$dir" "${kelvane_configure_options[@]}" "${launcher[@]}" "${options[@]}" >/dev/null || exit 1
    cmake --build "$dir" -j2 "${build[@]}" || exit 1
}
