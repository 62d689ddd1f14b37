#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program configures and builds with the tests off, as a packager builds it, with the
# benchmarks off and on; the benchmarks that have a main() of their own are there without
# Google Benchmark too, and those without a window link no Qt.
#
# One build folder of its own, configured three times. Every link names a target of the
# configuration (CMAKE_LINK_LIBRARIES_ONLY_TARGETS): a library that only the tests define
# fails the configure instead of the link. The program is built unoptimised and without
# debug information, the quickest build; this is about what is built, not how. The
# benchmarks' configurations reuse its objects and build a few benchmarks only (those that
# need Google Benchmark are built by the normal build; here only offered).
set -euo pipefail
src=${TONVARA_SOURCE_DIR:?}
build=$(mktemp -d /tmp/tonvara-no-tests.XXXXXX)
trap 'rm -rf "$build"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

configure() { # configure WHAT CMAKE_ARGUMENTS...: false when it failed
    local what=$1
    shift
    if ! cmake -S "$src" -B "$build" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_LINK_LIBRARIES_ONLY_TARGETS=ON "$@" \
        >"$build/configure.log" 2>&1; then
        tail -n 30 "$build/configure.log" >&2
        fail "$what: the configure failed"
        return 1
    fi
}

build() { # build WHAT TARGET...
    local what=$1
    shift
    if ! cmake --build "$build" --parallel 2 --target "$@" >"$build/build.log" 2>&1; then
        tail -n 30 "$build/build.log" >&2
        fail "$what: building $* failed"
    fi
}

targets() { # the configuration's targets, one a line
    cmake --build "$build" --target help | sed -nE 's/^([A-Za-z0-9_.-]+): .*/\1/p' | sort -u
}

has_target() { grep -Fxq "$1" <<<"$known"; }

# --- Tests and benchmarks off: the program alone ---------------------------------------
if configure "tests and benchmarks off" -DTONVARA_BUILD_BENCHMARKS=OFF; then
    known=$(targets)
    if grep -E '^(tst_|bench_|tonvara_recording)' <<<"$known" >/dev/null; then
        fail "tests and benchmarks off: test or benchmark targets remain:" \
            $(grep -E '^(tst_|bench_|tonvara_recording)' <<<"$known")
    fi
    build "tests and benchmarks off" tonvara
    version=$("$build/tonvara" --version 2>&1) ||
        fail "the program built with tests off does not start: $version"
    echo "built with tests and benchmarks off: $version"
fi

# --- Benchmarks on, without Google Benchmark -------------------------------------------
if configure "benchmarks without Google Benchmark" -DTONVARA_BUILD_BENCHMARKS=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON; then
    known=$(targets)
    for name in bench_sound bench_breaks bench_moves bench_change_latency \
        bench_scripted_latency bench_playing_cpu bench_ui_stalls bench_pipelined_calls \
        bench_startup bench_stimulus; do
        has_target "$name" || fail "without Google Benchmark: no $name"
    done
    for name in bench_tone bench_table bench_window; do
        has_target "$name" && fail "without Google Benchmark: $name is there"
    done
    build "benchmarks without Google Benchmark" bench_breaks bench_moves bench_stimulus \
        bench_change_latency
    for name in bench_breaks bench_moves bench_stimulus; do
        if ldd "$build/bench/$name" | grep -F libQt6 >/dev/null; then
            fail "$name links Qt, which it does not use"
        fi
    done
fi

# --- Benchmarks on, with Google Benchmark where it is installed ------------------------
if configure "benchmarks with Google Benchmark" -DTONVARA_BUILD_BENCHMARKS=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=OFF; then
    known=$(targets)
    # The normal build builds them; here only that the configuration offers them.
    if pkg-config --exists benchmark 2>/dev/null || [[ -e /usr/lib/x86_64-linux-gnu/cmake/benchmark ]]; then
        for name in bench_tone bench_table bench_window; do
            has_target "$name" || fail "with Google Benchmark: no $name"
        done
    else
        echo "Google Benchmark is not installed: its benchmarks are not offered here"
    fi
fi

if ((failures > 0)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "tests off: every configuration built"
