#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package with CPack from the build folder, checks what it declares and
# holds, lets lintian and hardening-check judge it, installs and purges it in a dpkg
# root of its own, unpacks it into a scratch root and starts the unpacked program from
# its desktop entry on a virtual display of its own, up to its first tone.
#
# The program plays nothing until Start is pressed, but it builds its first tone about
# 300 ms after start (the start-up defaults) and draws both channels' waveforms into the
# preview from that tone. So "reached its first tone" is shown by the preview traces in a
# screenshot of its window, together with its sound stream at the sound server.
set -euo pipefail
src=${TONVARA_SOURCE_DIR:?}
build=${TONVARA_BUILD_DIR:?}
version=${TONVARA_PRODUCT_VERSION:?}
id=org.example.Tonvara

source "$src/scripts/lib/services.sh"
scratch=$(mktemp -d /tmp/tonvara-package.XXXXXX)
app=""
cleanup() {
    if [[ -n $app ]]; then
        kill "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
    fi
    stop_services
    rm -rf "$scratch"
}
trap cleanup EXIT

die() {
    echo "FAIL: $*" >&2
    exit 1
}

# Piped output is searched with grep without -q: grep -q leaves at the first match, and the
# writer, cut off, would fail the whole pipe under pipefail.

# Polls a command for up to $1 seconds (a bound for a loaded machine, not a measurement).
wait_for() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.2
    done
}

# --- The package -------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; die "cpack failed"; }
debs=("$scratch"/out/*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || die "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -I "$deb"

[[ $(dpkg-deb -f "$deb" Package) == tonvara ]] || die "package name is not tonvara"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] ||
    die "package version is '$(dpkg-deb -f "$deb" Version)', the program is $version"

# The libraries come from dpkg-shlibdeps; the X11 and Wayland platform plugins are declared
# by hand.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for needed in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libpulse0 libpipewire-0.3-0 \
    qt6-qpa-plugins qt6-wayland; do
    grep -Fxq "$needed" <<<"$names" || die "Depends lacks $needed: $depends"
done

# Every relation is met by a package installed here, where the program runs below; a
# misspelt or impossible dependency would make dpkg refuse the package.
satisfied() { # "name (op version)" or a name alone
    local name op want have
    read -r name op want <<<"$(sed 's/[()]//g; s/:any//' <<<"$1")"
    have=$(dpkg-query -W -f='${Status}|${Version}' "$name" 2>/dev/null) || return 1
    [[ ${have%%|*} == "install ok installed" ]] || return 1
    [[ -z $op ]] || dpkg --compare-versions "${have#*|}" "$op" "$want"
}
IFS=',' read -ra relations <<<"$depends"
for relation in "${relations[@]}"; do
    met=no
    IFS='|' read -ra alternatives <<<"$relation"
    for alternative in "${alternatives[@]}"; do
        alternative=$(xargs <<<"$alternative")
        if satisfied "$alternative"; then
            met=yes
            break
        fi
    done
    [[ $met == yes ]] || die "dependency '$relation' is not installed here"
done

# Exactly the program and its manual page, the icon in every size and scalable, the
# entry, the metainfo, the copyright file and the changelog.
expected=(./usr/bin/tonvara
    ./usr/share/man/man1/tonvara.1.gz
    ./usr/share/applications/$id.desktop
    ./usr/share/metainfo/$id.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/$id.svg
    ./usr/share/doc/tonvara/copyright
    ./usr/share/doc/tonvara/changelog.gz)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[[ $files == "$want" ]] || die "package files differ from the expected ones:
$(diff <(echo "$want") <(echo "$files") || true)"

# --- What Debian's checkers say -----------------------------------------------------
# No error and no warning from lintian; its info tags are shown (the notes on the
# package say why those that stay are right).
if ! lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1; then
    cat "$scratch/lintian.log" >&2
    die "lintian finds errors or warnings in the package"
fi
grep -v '^running with root privileges' "$scratch/lintian.log" || true

# --- Installed and purged by dpkg, in a dpkg root of its own -------------------------
# The dependencies were checked against this machine above; here dpkg unpacks, sets up
# and purges the package, which must leave nothing behind.
dpkgroot=$scratch/dpkgroot
mkdir -p "$dpkgroot/var/lib/dpkg/updates" "$dpkgroot/var/lib/dpkg/info"
touch "$dpkgroot/var/lib/dpkg/status"
dpkg --root="$dpkgroot" --force-depends -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log" >&2; die "dpkg does not install the package"; }
[[ $(dpkg-query --admindir="$dpkgroot/var/lib/dpkg" -W -f='${Status}' tonvara) == "install ok installed" ]] ||
    die "dpkg did not set the package up"
[[ -x $dpkgroot/usr/bin/tonvara ]] || die "dpkg installed no program"
dpkg --root="$dpkgroot" --purge tonvara >>"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log" >&2; die "dpkg does not purge the package"; }
left=$(cd "$dpkgroot" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg*')
[[ -z $left ]] || die "purging left behind:
$left"

# --- Unpacked into a scratch root ---------------------------------------------------
root=$scratch/root
dpkg-deb -x "$deb" "$root"
share=$root/usr/share
program=$root/usr/bin/tonvara

# Hardened as Debian builds programs: PIE, stack protector, fortified calls, read-only
# relocations bound at start. Control-flow protection and stack clash protection are not
# among the flags Debian 12's dpkg-buildflags gives, so they are not asked for.
hardening-check --nocfprotection "$program" ||
    die "hardening-check finds the program not hardened"
! readelf -W -S "$program" | grep -F ' .comment ' >/dev/null || die "the program keeps a .comment section"
"$program" --version | grep -Fx "Tonvara $version" >/dev/null ||
    die "the packaged program does not answer --version with Tonvara $version"

# The documents are the source tree's, compressed with gzip -9n: the header's flags (no
# file name) and its time stamp are zero, so the same source gives the same bytes.
same_compressed() { # same_compressed FILE.gz ORIGINAL
    gzip -t "$1" || return 1
    [[ $(od -An -tx1 -j3 -N5 "$1" | tr -d ' \n') == 0000000000 ]] || return 1
    zcat "$1" | cmp -s - "$2"
}
same_compressed "$share/doc/tonvara/changelog.gz" "$src/changelog" ||
    die "changelog.gz is not the changelog compressed with gzip -9n"
same_compressed "$share/man/man1/tonvara.1.gz" "$src/app/tonvara.1" ||
    die "tonvara.1.gz is not the manual page compressed with gzip -9n"
cmp -s "$share/doc/tonvara/copyright" "$build/doc/copyright" ||
    die "the packaged copyright file is not the one made from LICENSE"

appstreamcli validate-tree --no-net "$root" || die "appstreamcli validate-tree rejects the installed files"
desktop-file-validate "$share/applications/$id.desktop" >/dev/null ||
    die "the installed desktop entry is invalid"

entry() {
    sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$share/applications/$id.desktop"
}
icon=$(entry Icon)
for size in 16 22 24 32 48 64 128 256; do
    png=$share/icons/hicolor/${size}x${size}/apps/$icon.png
    [[ -f $png ]] || die "icon '$icon' has no ${size}x${size} picture"
    [[ $(identify -format '%m %wx%h' "$png") == "PNG ${size}x${size}" ]] ||
        die "$png is $(identify -format '%m %wx%h' "$png")"
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/$icon.svg" || die "the scalable icon is no SVG"
file -b "$root/usr/bin/tonvara" | grep 'ELF 64-bit.*executable' >/dev/null || die "usr/bin/tonvara is no program"

# --- Started as the launcher would: the entry's command, found on PATH --------------
# On a machine where only PulseAudio runs: no PipeWire answers on the socket the program
# looks for, so it plays through the PulseAudio client.
start_xvfb
start_pulse
command=$(entry Exec)
PATH="$root/usr/bin:$PATH" QT_QPA_PLATFORM=xcb XDG_DATA_DIRS="$share:/usr/share" \
    PIPEWIRE_REMOTE="$scratch/no-pipewire-0" $command >"$scratch/app.log" 2>&1 &
app=$!

alive() {
    kill -0 "$app" 2>/dev/null || { cat "$scratch/app.log" >&2; die "the program ended"; }
}

# Its main window: mapped, owned by this process, titled "Tonvara".
window=""
find_window() {
    alive
    local w
    for w in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
        xprop -id "$w" _NET_WM_PID | grep "= $app\$" >/dev/null || continue
        xprop -id "$w" WM_NAME | grep '= "Tonvara"$' >/dev/null || continue
        xwininfo -id "$w" | grep 'Map State: IsViewable' >/dev/null || continue
        window=$w
        return 0
    done
    return 1
}
wait_for 30 find_window || die "no window titled Tonvara appeared"
echo "window $window of process $app"

# A desktop ties the window to the launcher entry on X11 by its class.
class=$(xprop -id "$window" WM_CLASS | sed 's/.*, "\(.*\)"$/\1/')
[[ $class == "$(entry StartupWMClass)" ]] ||
    die "window class '$class' differs from the entry's StartupWMClass '$(entry StartupWMClass)'"
xprop -id "$window" _NET_WM_ICON | grep 'Icon (48 x 48)' >/dev/null || die "the window carries no icon"

# The preview's traces are drawn in pure blue (left) and pure red (right), each some
# thousand pixels at the design size; the blue and red captions elsewhere in the window
# give a few dozen such pixels, so hundreds of both mean the first tone was drawn.
shot=$scratch/window.png
blue=0
red=0
pixels() {
    convert "$shot" -alpha off -fill black +opaque "$1" -fill white -opaque "$1" \
        -format '%[fx:round(mean*w*h)]' info:
}
traces_drawn() {
    alive
    import -window "$window" "$shot" 2>/dev/null || return 1
    blue=$(pixels '#0000FF')
    red=$(pixels '#FF0000')
    ((blue >= 300 && red >= 300))
}
if ! wait_for 30 traces_drawn; then
    cp "$shot" "$build/package-test-window.png" 2>/dev/null || true
    die "no waveform traces in the window (blue $blue, red $red pixels; see $build/package-test-window.png)"
fi
echo "preview traces: $blue blue and $red red pixels"

# Its sound stream at the server, opened at start and held paused until Start.
stream_open() {
    alive
    pactl list sink-inputs | grep "application.process.id = \"$app\"" >/dev/null
}
wait_for 30 stream_open || die "the program opened no sound stream"

echo "installed program started, drew its first tone and opened its sound stream"
