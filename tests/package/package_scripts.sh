#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The scripts a newcomer starts with. scripts/run refuses to start the window as root on a
# desktop session, before it installs or builds anything, and otherwise installs only the
# run set and builds the program alone; scripts/setup's run sets are parts of the test
# set without the test's servers and tools, and with nothing missing it asks for no sudo.
#
# scripts/run runs here as a copy beside stand-ins for scripts/setup and scripts/build
# that only note their arguments. Root is this process's own when it runs as root (as in
# CI), otherwise root in a user namespace of its own; a user is nobody, or this one.
set -euo pipefail
src=${TONVARA_SOURCE_DIR:?}
failures=0
skipped=""

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

scratch=$(mktemp -d /tmp/tonvara-scripts.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"
# Where nobody may be too, whatever folder the test was started in.
cd "$scratch"

if [[ $(id -u) -eq 0 ]]; then
    as_root() { "$@"; }
    as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
    others=$(mktemp -d "$scratch/runtime-of-another.XXXXXX")
    chown 65534:65534 "$others"
else
    as_root() { unshare --map-root-user -- "$@"; }
    as_user() { "$@"; }
    # In the namespace only this user is mapped (to root): a folder of the real root's
    # shows as nobody's.
    others=/usr
    if ! unshare --map-root-user -- true 2>/dev/null; then
        skipped="no user namespace to be root in, so scripts/run was not run as root"
    fi
fi
own_runtime=$(mktemp -d "$scratch/runtime-of-root.XXXXXX")
chmod 0700 "$own_runtime"

# The copy of scripts/run and the stand-ins, which write to the log; the build stands in
# as failing, so that scripts/run ends there.
tree=$scratch/tree
mkdir -p "$tree/scripts"
cp "$src/scripts/run" "$tree/scripts/run"
log=$scratch/log
for stage in setup build; do
    status=0
    if [[ $stage == build ]]; then
        status=3
    fi
    printf '#!/usr/bin/env bash\necho "%s $*" >>%q\nexit %d\n' "$stage" "$log" "$status" \
        >"$tree/scripts/$stage"
done
chmod 0755 "$tree" "$tree/scripts" "$tree/scripts/"*

# Runs the copy of scripts/run with only the environment given (name=value words) and as
# the runner given (as_root or as_user); sets out (its standard error), status and steps
# (the stand-ins' log).
run_copy() {
    local runner=$1
    shift
    : >"$log"
    chmod 0666 "$log"
    status=0
    out=$($runner env -i PATH="$PATH" HOME=/ "$@" "$tree/scripts/run" 2>&1 >/dev/null) ||
        status=$?
    steps=$(cat "$log")
}

# --- scripts/run as root on a desktop session ------------------------------------------
if [[ -z $skipped ]]; then
    while IFS='|' read -r what environment because; do
        # shellcheck disable=SC2086 # one word a variable
        run_copy as_root $environment
        [[ $status -ne 0 ]] || fail "scripts/run as root with $what did not fail"
        [[ -z $steps ]] || fail "scripts/run as root with $what went on to: $steps"
        grep -F "not starting Tonvara as root on a desktop session ($because)" <<<"$out" >/dev/null ||
            fail "scripts/run as root with $what does not say why:
$out"
        for reason in "sound server" "session bus" "as yourself"; do
            # Words joined across the message's lines.
            grep -F "$reason" <<<"${out//$'\n'/ }" >/dev/null ||
                fail "scripts/run as root with $what does not name '$reason':
$out"
        done
    done <<EOF
an X display|DISPLAY=:0|DISPLAY is set
a Wayland display|WAYLAND_DISPLAY=wayland-0|WAYLAND_DISPLAY is set
a user's runtime folder|XDG_RUNTIME_DIR=$others|XDG_RUNTIME_DIR is another user's
EOF

    # Root without a display (a build machine, CI) runs on a virtual display: the run
    # set with what that needs, and the program alone.
    for runtime in "" "XDG_RUNTIME_DIR=$own_runtime"; do
        # shellcheck disable=SC2086
        run_copy as_root $runtime
        [[ $steps == $'setup run-headless\nbuild default --target tonvara' ]] ||
            fail "scripts/run as root without a display (${runtime:-no runtime folder}) did not set up the run set and build the program alone:
$steps
$out"
    done
fi

# A user on a desktop: the run set alone, and the program alone.
run_copy as_user DISPLAY=:0
[[ $steps == $'setup run\nbuild default --target tonvara' ]] ||
    fail "scripts/run as a user on a display did not set up the run set and build the program alone:
$steps
$out"

# --- scripts/setup's sets --------------------------------------------------------------
list() { "$src/scripts/setup" --list "$1" | sort -u; }
run_set=$(list run)
headless_set=$(list run-headless)
test_set=$(list test)
[[ -n $run_set && -n $test_set ]] || fail "scripts/setup --list gave an empty set"
only_in() { comm -23 <(echo "$1") <(echo "$2"); }
for pair in "run run-headless" "run test" "run-headless test"; do
    read -r part whole <<<"$pair"
    extra=$(only_in "$(list "$part")" "$(list "$whole")")
    [[ -z $extra ]] || fail "scripts/setup's $part set is not part of its $whole set: $extra"
done
# The test's servers, compositor, screen reader and checkers stay out of the run sets; a
# PulseAudio daemon only where there is no display.
for package in weston orca speech-dispatcher pipewire pipewire-pulse wireplumber clang \
    lintian pulseaudio; do
    if grep -qx "$package" <<<"$run_set"; then
        fail "scripts/setup's run set installs $package"
    fi
    if [[ $package != pulseaudio ]] && grep -qx "$package" <<<"$headless_set"; then
        fail "scripts/setup's run-headless set installs $package"
    fi
done
if "$src/scripts/setup" --list everything >/dev/null 2>&1; then
    fail "scripts/setup took a set it does not have"
fi

# With nothing missing (scripts/test set everything up), a user is asked for nothing: no
# sudo, no apt-get.
fakes=$scratch/fakes
mkdir -p "$fakes"
for tool in sudo apt-get localedef; do
    printf '#!/bin/sh\necho "%s $*" >>%q\nexit 1\n' "$tool" "$log" >"$fakes/$tool"
done
cp "$src/scripts/setup" "$scratch/setup"
chmod 0755 "$fakes" "$fakes/"* "$scratch/setup"
for set in run test; do
    : >"$log"
    chmod 0666 "$log"
    as_user env -i PATH="$fakes:$PATH" HOME=/ "$scratch/setup" "$set" >/dev/null 2>&1 ||
        fail "scripts/setup $set failed with everything installed"
    [[ ! -s $log ]] || fail "scripts/setup $set with everything installed ran: $(cat "$log")"
done

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
if [[ -n $skipped ]]; then
    echo "SKIP: $skipped" >&2
    exit 77
fi
echo "scripts/run refuses root on a desktop session and builds the program alone; scripts/setup's sets nest"
