#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every figure that the README, the manual page, tonvara --help and the interface file
# quote is one that docs/performance.md gives, so that each is measured once and quoted
# the same way everywhere. A figure is a number, or a range of two ("27.5 – 47.5",
# "27.5-47.5", "1 to 20000"), followed by its unit: ms, µs, s, Hz, kHz, dB (dB FS), %,
# frames (also "512-frame"), levels or degrees (°). The sign is wording ("+9.6 ms",
# "9.6 ms after") and is not compared; "44 100" and "44100" are one number. A range is
# found when the performance notes give the same range, or both its ends with the unit. A
# figure that is the program's own constant or plain arithmetic, not a measurement, stands
# in the list below with the reason; an entry that no document quotes any more fails too,
# so the list stays short.
set -euo pipefail
src=${TONVARA_SOURCE_DIR:?}
program=${TONVARA_PROGRAM:?}
notes=$src/docs/performance.md

# The figure, as this test writes it (a range with "–", no thousands blank, the unit's
# short form), a tab, and why it is no measurement.
constants=$(
    cat <<'EOF'
1–20000 Hz	the range a frequency field takes
0–180 degrees	the range a phase field takes
44100 Hz	the tone's sample rate
44100 frames	one second of the tone, its loop
405 frames	the preview's width at the design size
6 ms	--latency's example: the graph runs the largest power of two of frames within it
256 frames	--latency's example: the largest power of two of frames within 6 ms
128 levels	the full scale the dB FS figures are given against, half the 8-bit codes
50 %	the mixers' percentage for a linear volume of 0.125, its cube root
360 degrees	a whole cycle
180 degrees	the right channel's phase at start-up
15 s	the fuzzers' time per target in scripts/test (TONVARA_FUZZ_SECONDS)
10 s	how long tonvara --remote wait waits unless told
EOF
)

# The checker. Arguments: the performance notes, the file of constants, then NAME=FILE
# for each text to check. Prints each figure that is neither in the notes nor a constant,
# with its text around it, and each constant no text quotes; exit status 1 if any.
checker=$(
    cat <<'EOF'
use strict;
use warnings;
use utf8;

my $blank = qr/[ \x{a0}\x{202f}\x{2009}]/;
my $number = qr/(?<![\w.])(?:\d{1,3}(?:$blank\d{3})+|\d+)(?:\.\d+)?(?![.\d])/;
# A range's dash: an en or em dash, a hyphen only between digits (" -6.16" is a sign), "to".
my $dash = qr/$blank*[–—]$blank*|-|$blank+to$blank+/;
my $unit = qr/(?:$blank+|-|‐)?(ms|µs|s|kHz|Hz|dB(?:$blank?FS)?|%|frames?|levels?|degrees?|°)(?![\w])/;

sub plain { my ($n) = @_; $n =~ s/$blank//g; return $n; }
sub unit_of {
    my ($u) = @_;
    return 'dB' if $u =~ /^dB/;
    return 'frames' if $u =~ /^frame/;
    return 'levels' if $u =~ /^level/;
    return 'degrees' if $u =~ /^degree/ || $u eq '°';
    return $u;
}
sub slurp {
    my ($file) = @_;
    open(my $in, '<', $file) or die "cannot read $file: $!\n";
    local $/;
    my $text = <$in>;
    $text =~ s/‐\n\s*//g;    # a word the manual page hyphenated at a line's end
    $text =~ s/\s+/ /g;
    return $text;
}
# Every figure of a text: [key, where], a range keyed "A–B unit", a number "N unit".
sub figures {
    my ($text) = @_;
    my @found;
    while ($text =~ /($number)(?:$dash($number))?$unit/g) {
        my ($a, $b, $u) = (plain($1), defined $2 ? plain($2) : undef, unit_of($3));
        my $at = substr($text, $-[0] < 40 ? 0 : $-[0] - 40, 80 + ($+[0] - $-[0]));
        push @found, [defined $b ? "$a–$b $u" : "$a $u", $at];
    }
    return @found;
}

my ($notes_file, $constants_file, @texts) = @ARGV;
my $notes = slurp($notes_file);
my %known;
for my $figure (figures($notes)) {
    my ($key) = @$figure;
    $known{$key} = 1;
    # The ends of a range with its unit are figures of the notes as well.
    if ($key =~ /^(\S+)–(\S+) (\S+)$/) { $known{"$1 $3"} = 1; $known{"$2 $3"} = 1; }
}
# A range given without its unit ("34.3 ms (27.5 – 47.5)").
while ($notes =~ /($number)$dash($number)/g) { $known{plain($1) . '–' . plain($2)} = 1; }

my %constant;
open(my $list, '<', $constants_file) or die "cannot read $constants_file: $!\n";
while (<$list>) { chomp; my ($key) = split /\t/; $constant{$key} = 0 if length $key; }

my $failures = 0;
for my $named (@texts) {
    my ($name, $file) = split /=/, $named, 2;
    for my $figure (figures(slurp($file))) {
        my ($key, $at) = @$figure;
        if (exists $constant{$key}) { $constant{$key}++; next; }
        next if $known{$key};
        if ($key =~ /^(\S+)–(\S+) (\S+)$/) {
            next if $known{"$1–$2"} || ($known{"$1 $3"} && $known{"$2 $3"});
        }
        print "$name quotes $key, which $notes_file does not give: ...$at...\n";
        $failures++;
    }
}
for my $key (sort keys %constant) {
    next if $constant{$key};
    print "the constant $key is quoted nowhere any more: drop it from the list\n";
    $failures++;
}
exit($failures ? 1 : 0);
EOF
)

scratch=$(mktemp -d /tmp/tonvara-figures.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
check() { perl -CSDA -e "$checker" -- "$@"; }

# --- The checker itself, on texts of its own ----------------------------------------
# Notes that give a figure, a range without its unit and a number with a thousands blank;
# a text that quotes them in other forms, one figure the notes lack and one constant.
cat >"$scratch/notes" <<'EOF'
| change latency | 34.3 ms (27.5 – 47.5) | 1 297 of 10 000 | every 44 100 frames |
ToneHeard less the monitor's time: +9.6 ms. Steps of up to 62 levels, 0.81 %, -41.8 dB FS.
EOF
cat >"$scratch/text" <<'EOF'
It came 9.6 ms after, within 27.5 to 47.5 ms (34.3 ms at the median), every 44100
frames, 62 levels, 0.81 % or −41.8 dB. Not measured: within 0.3 ms. A constant: 50 %.
EOF
printf '50 %%\tfor the test\n0–180 degrees\tquoted nowhere\n' >"$scratch/constants"
if out=$(check "$scratch/notes" "$scratch/constants" text="$scratch/text"); then
    echo "FAIL: the checker passed a text with a figure the notes lack" >&2
    exit 1
fi
expected="text quotes 0.3 ms, which $scratch/notes does not give
the constant 0–180 degrees is quoted nowhere any more: drop it from the list"
found=$(sed 's/: \.\.\..*//' <<<"$out")
if [[ $found != "$expected" ]]; then
    echo "FAIL: the checker's findings on its own texts differ:" >&2
    diff <(echo "$expected") <(echo "$found") >&2 || true
    exit 1
fi

# --- The documents ---------------------------------------------------------------------
printf '%s\n' "$constants" >"$scratch/constants"
MANWIDTH=2000 man -l "$src/app/tonvara.1" 2>/dev/null | col -b >"$scratch/tonvara.1.txt"
"$program" --help >"$scratch/help.txt"
[[ -s $scratch/tonvara.1.txt && -s $scratch/help.txt ]] || {
    echo "FAIL: the manual page or --help gave no text" >&2
    exit 1
}
if ! check "$notes" "$scratch/constants" README.md="$src/README.md" \
    "tonvara.1=$scratch/tonvara.1.txt" "--help=$scratch/help.txt" \
    "org.example.Tonvara1.xml=$src/org.example.Tonvara1.xml"; then
    echo "FAIL: figures above are quoted without a source in docs/performance.md (measure them" \
        "and give them there, quote them as the notes do, or, for a constant of the program," \
        "list it in $0)" >&2
    exit 1
fi
echo "every figure the README, the manual page, --help and the interface file quote is in docs/performance.md"
