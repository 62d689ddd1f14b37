#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/check-spdx on a small tree of its own: it names exactly the source files that
# lack the licence line near their top, in a git checkout and in an unpacked tree alike,
# and passes once they have it.
set -euo pipefail
src=${TONVARA_SOURCE_DIR:?}
scratch=$(mktemp -d /tmp/tonvara-spdx.XXXXXX)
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

line='SPDX-License-Identifier: MIT'
put core/declared.cpp "// $line" '#include <x>'
put core/plain.h '#pragma once'
put core/late.cpp '// one' '// two' '// three' '// four' '// five' "// $line"
put core/other_licence.cpp '// SPDX-License-Identifier: MIT-0'
put scripts/declared '#!/usr/bin/env bash' "# $line"
put scripts/plain '#!/bin/sh' 'exit 0'
put app/x.desktop '[Desktop Entry]'
put app/x.metainfo.xml '<?xml version="1.0" encoding="UTF-8"?>' "<!-- $line -->"
put app/x.1 '.TH X 1'
put CMakeLists.txt 'project(x)'
put README.md '# x'
put changelog 'x (1.0) unstable; urgency=medium'
put LICENSE 'MIT License'
put tests/fuzz/corpus/seed '12.5e3'
printf '\x89PNG\r\n\x1a\n\0\0\0' >"$tree/app/icon.png"
printf '/build/\n' >"$tree/.gitignore"
put build/generated.cpp 'int x;'

git -C "$tree" init -q
git -C "$tree" add .
put untracked.cpp 'int y;'

check() { # check EXPECTED_STATUS EXPECTED_OUTPUT WHAT
    local status=0 out
    out=$("$src/tools/check-spdx" "$tree") || status=$?
    [[ $status == "$1" ]] || fail "$3: exit status $status, expected $1"
    [[ $out == "$2" ]] || fail "$3: listed
$out
expected
$2"
}

lacking='CMakeLists.txt
app/x.1
app/x.desktop
core/late.cpp
core/other_licence.cpp
core/plain.h
scripts/plain'
check 1 "$lacking" "git checkout"

rm -rf "$tree/.git"
check 1 "$lacking
untracked.cpp" "tree without git"

# With the line added at the top (after a first line, as a script's #! needs) all pass.
for file in $lacking untracked.cpp; do
    sed -i "1a # $line" "$tree/$file"
done
check 0 "" "every file declared"

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "check-spdx names exactly the source files without the licence line"
