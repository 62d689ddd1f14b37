#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/include-graph --check on small trees of its own: it passes a tree that keeps to the
# layers, and fails each include that goes up or across, and each sound library's header
# outside sound/.
set -euo pipefail
src=${TONVARA_SOURCE_DIR:?}
scratch=$(mktemp -d /tmp/tonvara-layers.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

put() { # put PATH [LINE...]: a file holding the given lines
    mkdir -p "$(dirname "$tree/$1")"
    local path=$1
    shift
    printf '%s\n' "$@" >"$tree/$path"
}

# A tree in which every layer includes what it may.
mkdir -p "$tree/tools"
cp "$src/tools/include-graph" "$tree/tools/"
put core/a.h '#pragma once' '#include <vector>'
put sound/s.cpp '#include "core/a.h"' '#include <pipewire/pipewire.h>' \
    '#include <spa/param/audio/format-utils.h>' '#include <pulse/pulseaudio.h>'
put widgets/w.h '#include "core/a.h"' '#include <QWidget>'
put bus/b.h '#include "core/a.h"' '#include <QDBusMessage>'
put window/m.cpp '#include "bus/b.h"' '#include "widgets/w.h"' '#include "core/a.h"'
put app/main.cpp '#include "window/m.h"' '#include "bus/b.h"' '#include "sound/s.h"'
put tools/t.cpp '#include "core/a.h"'
put tests/support/r.cpp '#include "bus/b.h"' '#include <pipewire/pipewire.h>'
put bench/x.cpp '#include <pulse/pulseaudio.h>' '#include <spa/pod/builder.h>'
git -C "$tree" init -q
git -C "$tree" add .

check() { # check EXPECTED_STATUS MESSAGE_PART WHAT
    local status=0 err
    err=$(bash "$tree/tools/include-graph" --check 2>&1 >/dev/null) || status=$?
    if [[ $status != "$1" ]]; then
        fail "$3: status $status, expected $1 ($err)"
    elif [[ $err != *"$2"* ]]; then
        fail "$3: said '$err', expected '$2'"
    fi
}

check 0 "" "a tree that keeps to the layers"

# One include that breaks the layers at a time: status 1 and the message that names it.
while IFS='|' read -r path line message; do
    put "$path" "$line"
    git -C "$tree" add "$path"
    check 1 "$message" "$path with $line"
    git -C "$tree" rm -q --cached "$path"
    rm "$tree/$path"
done <<'ROWS'
bus/up.cpp|#include "window/m.h"|bus includes window
bus/across.cpp|#include "widgets/w.h"|bus includes widgets
widgets/across.cpp|#include "bus/b.h"|widgets includes bus
core/up.h|#include "bus/b.h"|core includes bus
window/up.cpp|#include "app/main.h"|window includes app
window/native.cpp|#include <pipewire/pipewire.h>|headers are included outside sound/: window/native.cpp
app/pod.cpp|#include <spa/param/audio/raw.h>|headers are included outside sound/: app/pod.cpp
bus/pulse.h|#include <pulse/pulseaudio.h>|headers are included outside sound/: bus/pulse.h
tools/pulse.cpp|#include <pulse/simple.h>|headers are included outside sound/: tools/pulse.cpp
core/qt.h|#include <QString>|the core includes Qt
ROWS

check 0 "" "the same tree again"

if ((failures > 0)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "include-graph: every row as expected"
