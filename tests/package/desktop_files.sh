#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The desktop entry and the AppStream metainfo: both pass their validators, and they
# agree with each other, with the program's version and with the screenshot they show.
set -euo pipefail
src=${TONVARA_SOURCE_DIR:?}
version=${TONVARA_PRODUCT_VERSION:?}
id=org.example.Tonvara
desktop=$src/app/$id.desktop
metainfo=$src/app/$id.metainfo.xml
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# desktop-file-validate exits 0 on warnings. Its hints are allowed: the one it gives,
# two main categories, is meant (the program belongs in the sound and the science menus).
if ! out=$(desktop-file-validate "$desktop" 2>&1); then
    fail "desktop-file-validate: $out"
elif grep -E ': (error|warning):' <<<"$out"; then
    fail "desktop-file-validate warns about $desktop"
fi
[[ -n $out ]] && echo "$out"

if ! appstreamcli validate --no-net "$metainfo"; then
    fail "appstreamcli validate rejects $metainfo"
fi

# A key's value in the desktop entry's main group.
entry() {
    sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$desktop"
}
# The text of the first element of a kind in the metainfo (a single line each).
element() {
    sed -n "s:.*<$1[^>]*>\([^<]*\)</$1>.*:\1:p" "$metainfo" | sed -n 1p
}

[[ $(element id) == "$id" ]] || fail "metainfo id is '$(element id)', not $id"
[[ $(element launchable) == "$id.desktop" ]] ||
    fail "metainfo launches '$(element launchable)', not the desktop entry $id.desktop"
[[ $(entry Icon) == "$id" ]] || fail "desktop entry icon is '$(entry Icon)', installed as $id"
[[ $(element binary) == "$(entry Exec)" ]] ||
    fail "metainfo provides '$(element binary)', the entry runs '$(entry Exec)'"

# Releases are listed newest first; the newest is the version this source builds, below
# the next one's notes (a development release) if there are any.
newest=$(grep -o '<release [^>]*>' "$metainfo" | grep -v 'type="development"' | sed -n 1p |
    sed 's/.*version="\([^"]*\)".*/\1/')
[[ $newest == "$version" ]] || fail "newest release in the metainfo is '$newest', the program is $version"

# The screenshot the metainfo announces is docs/screenshot.png, with its true size.
shot=$src/docs/screenshot.png
if [[ ! -f $shot ]]; then
    fail "$shot is missing"
else
    size=$(identify -format '%wx%h' "$shot")
    declared=$(sed -n 's/.*<image [^>]*width="\([0-9]*\)" height="\([0-9]*\)".*/\1x\2/p' "$metainfo")
    [[ $size == "$declared" ]] || fail "metainfo gives the screenshot as '$declared', it is $size"
fi

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "desktop entry and metainfo: valid and consistent"
