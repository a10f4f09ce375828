# The test sandbox, sourced by scripts/test.sh and scripts/test-sanitizers.sh: tests never see
# the real home, Trash, temporary folder or XDG folders.
#
#   source scripts/sandbox.sh
#   sandbox_init            # makes the folder; removed when the sourcing script exits
#   test_env COMMAND...     # runs COMMAND with HOME, TMPDIR and the XDG folders inside it
#
# sandbox_init owns the EXIT trap; a script that needs more clean-up on exit appends commands
# to the sandbox_cleanup array.

sandbox=""
sandbox_cleanup=()

sandbox_on_exit() {
    local cmd
    for cmd in "${sandbox_cleanup[@]}"; do eval "$cmd" || true; done
    if [ -n "$sandbox" ]; then
        # Tests leave unreadable folders behind on purpose.
        chmod -R u+rwX "$sandbox" 2>/dev/null || true
        rm -rf "$sandbox"
    fi
}

sandbox_init() {
    sandbox=$(mktemp -d /tmp/vantorel-tests.XXXXXX)
    trap sandbox_on_exit EXIT
}

test_env() {
    mkdir -p "$sandbox/home" "$sandbox/tmp" "$sandbox/xdg/data" "$sandbox/xdg/cache" \
        "$sandbox/xdg/config" "$sandbox/xdg/state" "$sandbox/xdg/runtime"
    chmod 0755 "$sandbox" "$sandbox/home"
    chmod 1777 "$sandbox/tmp"
    chmod 0700 "$sandbox/xdg/runtime"
    env HOME="$sandbox/home" TMPDIR="$sandbox/tmp" \
        XDG_DATA_HOME="$sandbox/xdg/data" XDG_CACHE_HOME="$sandbox/xdg/cache" \
        XDG_CONFIG_HOME="$sandbox/xdg/config" XDG_STATE_HOME="$sandbox/xdg/state" \
        XDG_RUNTIME_DIR="$sandbox/xdg/runtime" "$@"
}
