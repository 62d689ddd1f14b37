#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The documents that go with the program agree with each other and read cleanly: the
# licence and the package's copyright file made from it, the metainfo's licence, the
# changelog and the metainfo's releases, the manual page and the program's --help.
set -euo pipefail
src=${TONVARA_SOURCE_DIR:?}
build=${TONVARA_BUILD_DIR:?}
version=${TONVARA_PRODUCT_VERSION:?}
program=${TONVARA_PROGRAM:?}
metainfo=$src/app/org.example.Tonvara.metainfo.xml
changelog=$src/changelog
page=$src/app/tonvara.1
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

xpath() {
    xmllint --xpath "$1" "$metainfo"
}

# --- Licence -------------------------------------------------------------------------
# The copyright file is Debian's machine-readable form: one Files paragraph for the whole
# tree under the licence that Debian calls Expat, whose text is LICENSE's text below its
# copyright line, indented and with " ." for blank lines.
copyright=$build/doc/copyright
licence=$src/LICENSE
[[ $(xpath 'string(/component/project_license)') == MIT ]] ||
    fail "metainfo project_license is '$(xpath 'string(/component/project_license)')', not MIT"
[[ $(xpath 'string(/component/metadata_license)') == MIT ]] ||
    fail "metainfo metadata_license is '$(xpath 'string(/component/metadata_license)')', not MIT"
[[ $(sed -n 1p "$licence") == "MIT License" ]] || fail "LICENSE is not headed 'MIT License'"

holder=$(sed -n 's/^Copyright (c) //p' "$licence")
[[ -n $holder ]] || fail "LICENSE has no copyright line"
# A paragraph of the copyright file whose first field is "$1: $2", fields joined.
paragraph() {
    awk -v first="$1: $2" 'BEGIN { RS = "" } index($0, first "\n") == 1 { print; exit }' "$copyright"
}
[[ $(sed -n 1p "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
    fail "the copyright file does not start with the machine-readable format line"
files=$(paragraph Files '*')
grep -Fx "Copyright: $holder" <<<"$files" >/dev/null ||
    fail "the copyright file's Files paragraph does not give LICENSE's holder '$holder':
$files"
grep -Fx "License: Expat" <<<"$files" >/dev/null || fail "the Files paragraph is not under Expat"
stated=$(paragraph License Expat | sed '1d; s/^ //; s/^\.$//')
given=$(sed '1,/^Copyright (c) /d' "$licence" | sed '/./,$!d')
[[ $stated == "$given" ]] || fail "the copyright file's licence text differs from LICENSE:
$(diff <(echo "$given") <(echo "$stated") || true)"

# --- Changelog -----------------------------------------------------------------------
# Debian's format, read by dpkg's own parser without a complaint; its releases are the
# metainfo's, newest first, each on the same day. The next release's notes may stand above
# the newest: UNRELEASED in the changelog, a development release in the metainfo, with a
# later version than the program's.
complaints=$(mktemp)
trap 'rm -f "$complaints"' EXIT
if ! parsed=$(dpkg-parsechangelog -l "$changelog" --all --format rfc822 2>"$complaints"); then
    fail "dpkg-parsechangelog cannot read $changelog: $(cat "$complaints")"
elif [[ -s $complaints ]]; then
    fail "dpkg-parsechangelog warns about $changelog: $(cat "$complaints")"
fi
# One line a release, newest first: version, date, and "next" for the unreleased one.
from_changelog=$(awk -F': ' '/^Version: / { v = $2 } /^Distribution: / { d = $2 }
    /^Timestamp: / { print v, $2, (d == "UNRELEASED" ? "next" : "released") }' <<<"$parsed" |
    while read -r v stamp kind; do echo "$v $(date -u -d "@$stamp" +%F) $kind"; done)
from_metainfo=$(
    for ((i = 1; i <= $(xpath 'count(/component/releases/release)'); i++)); do
        type=$(xpath "string(/component/releases/release[$i]/@type)")
        echo "$(xpath "string(/component/releases/release[$i]/@version)")" \
            "$(xpath "string(/component/releases/release[$i]/@date)")" \
            "$([[ $type == development ]] && echo next || echo released)"
    done
)
[[ -n $from_changelog && $from_changelog == "$from_metainfo" ]] ||
    fail "the changelog's releases differ from the metainfo's (version date kind, newest first):
$(diff <(echo "$from_metainfo") <(echo "$from_changelog") || true)"
newest=$(awk '$3 == "released" { print $1; exit }' <<<"$from_changelog")
[[ $newest == "$version" ]] || fail "the newest release in the changelog is '$newest', not $version"
while read -r next _; do
    dpkg --compare-versions "$next" gt "$version" ||
        fail "the unreleased entry $next of the changelog is not later than $version"
done < <(sed '/ released$/,$d' <<<"$from_changelog")

# --- Manual page ---------------------------------------------------------------------
# Rendered by man as a user's 80-column terminal would, with groff's warnings on: "all",
# as lintian asks, and the few that "all" leaves out (an undefined macro among them).
warnings=$(MANWIDTH=80 man --warnings=all,mac,di,reg -l "$page" 2>&1 >/dev/null) ||
    fail "man cannot render $page"
[[ -z $warnings ]] || fail "man warns about $page:
$warnings"
title=$(sed -n 's/^\.TH TONVARA 1 [0-9-]* "\([^"]*\)" .*/\1/p' "$page")
[[ $title == "Tonvara $version" ]] || fail "the manual page is for '$title', the program is Tonvara $version"

# Its OPTIONS section and --help list the same options of the program's own.
help=$("$program" --help) || fail "tonvara --help failed"
options_in() { grep -o -- '--\?[a-z][a-z-]*' | sort -u; }
in_help=$(grep '^  -' <<<"$help" | sed 's/^ *//; s/  .*//' | options_in || true)
rendered=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
in_page=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$rendered" | grep '^       -' | options_in || true)
[[ -n $in_help && $in_help == "$in_page" ]] ||
    fail "the options of --help and of the manual page differ:
$(diff <(echo "$in_help") <(echo "$in_page") || true)"

# Its SCRIPTING section names every method, signal and property of the interface file.
interface=$src/org.example.Tonvara1.xml
# Words man hyphenated at a line's end are joined again.
scripting=$(sed -n '/^SCRIPTING$/,/^[A-Z]/p' <<<"$rendered" | sed ':a;N;$!ba;s/\xe2\x80\x90\n *//g')
members=$(xmllint --xpath '//interface[@name="org.example.Tonvara1"]/*/@name' "$interface" |
    sed 's/ *name="\([^"]*\)"/\1\n/g' | sed '/^$/d')
[[ -n $members ]] || fail "no members read from $interface"
for member in $members; do
    grep -qw -- "$member" <<<"$scripting" ||
        fail "the manual page's SCRIPTING section does not name $member of $interface"
done

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "licence, copyright file, changelog, metainfo, manual page and --help agree"
