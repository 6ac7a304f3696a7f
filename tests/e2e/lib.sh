# What every end-to-end script starts with: a private work folder, the processes it started ended
# at exit, fail/pass lines, polling, and a virtual display of its own.
# Source it after `set -u`; then: e2e_require_tools TOOL...; e2e_begin NAME; e2e_start_display SIZE [XVFB_OPTION...]

# Exit 77 (skipped) when a tool is missing.
e2e_require_tools()
{
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}

# WORK: a fresh folder, removed at exit unless KELVANE_E2E_KEEP is set. PIDS: ended at exit.
# PLANTED_LOCK: a file this run planted, removed at exit.
e2e_begin()
{
    WORK="$(mktemp -d "/tmp/kelvane-$1.XXXXXX")"
    PIDS=()
    trap e2e_cleanup EXIT
}

e2e_cleanup()
{
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    [ -n "${PLANTED_LOCK:-}" ] && rm -f "$PLANTED_LOCK"
    [ -n "${KELVANE_E2E_KEEP:-}" ] && echo "kept $WORK" || rm -rf "$WORK"
}

fail() { echo "FAIL: $*"; [ -f "$WORK/app.log" ] && tail -20 "$WORK/app.log"; exit 1; }
pass() { echo "ok: $*"; }

# Polls a command for up to $1 seconds, and for at least 10: every wait here is for something that
# must come, and on a loaded machine the player can take seconds to answer.
wait_until()
{
    local seconds=$(($1 < 10 ? 10 : $1)); shift
    local end=$((SECONDS + seconds))
    while [ $SECONDS -lt $end ]; do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}

# Starts Xvfb with a screen of $1 (e.g. 1280x800) and exports DISPLAY; exit 77 when it cannot start.
e2e_start_display()
{
    local size="$1"; shift
    Xvfb -displayfd 3 "$@" -screen 0 "${size}x24" -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
    PIDS+=($!)
    wait_until 10 test -s "$WORK/display" || { echo "SKIP: Xvfb did not start"; exit 77; }
    export DISPLAY=":$(head -1 "$WORK/display")"
}
