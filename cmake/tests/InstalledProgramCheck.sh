#!/bin/sh
# The installed program stands on its own. The build is installed into a fresh prefix, the prefix is
# copied elsewhere (to a path with a blank) and the original removed, and the copy runs the brand probe
# and the legal layout probe under a throw-away test profile with the build and source trees hidden
# behind empty folders (a private mount namespace). The brand font, the legal texts and the icon must
# load. Then the same runs without the copy's share/lumeret and icons must fail on each of them: what
# loaded came from the installation and from nowhere else. The second half holds on its own where no
# mount namespace can be made (a container without the right): it is then the only proof and says so.
#   InstalledProgramCheck.sh <build tree> <source tree>
set -eu
build=$(realpath "$1") source=$(realpath "$2")
work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/lumeret-installed-XXXXXX")")
trap 'rm -rf "$work"' EXIT INT TERM
case "$work/" in
"$build"/* | "$source"/*)
    printf 'the scratch folder %s lies inside a tree the run hides; point TMPDIR elsewhere\n' "$work" >&2
    exit 1
    ;;
esac

fail() {
    printf '%s\n' "$*" >&2
    exit 1
}

if ! cmake --install "$build" --prefix "$work/installed" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "installing failed"
fi
prefix="$work/moved here/prefix"
mkdir -p "$(dirname "$prefix")"
cp -a "$work/installed" "$prefix"
rm -rf "$work/installed"
[ -x "$prefix/bin/lumeret" ] || fail "the installation has no bin/lumeret"

# The trees are hidden in a private mount namespace: as root, or else as a mapped root in a user
# namespace. The build tree first, as the source tree may hold it.
hiding=""
if unshare -m true 2>/dev/null; then
    hiding="unshare -m"
elif unshare -r -m true 2>/dev/null; then
    hiding="unshare -r -m"
else
    printf 'Note: no mount namespace can be made here; the trees stay visible, and only the run without the installed resources shows where they are read from\n'
fi

# Runs the installed program with its arguments under a fresh test profile, offscreen, the trees hidden
# when possible; its output goes to $work/out and $work/err.
run_installed() {
    profile="$work/profile"
    rm -rf "$profile"
    mkdir -p "$profile/data" "$profile/home/.config" "$profile/home/.cache" "$profile/home/.local/share" "$profile/runtime"
    chmod 0700 "$profile/runtime"
    status=0
    env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen LUMERET_TEST_DATA_ROOT="$profile/data" HOME="$profile/home" \
        XDG_CONFIG_HOME="$profile/home/.config" XDG_CACHE_HOME="$profile/home/.cache" \
        XDG_DATA_HOME="$profile/home/.local/share" XDG_RUNTIME_DIR="$profile/runtime" \
        $hiding sh -c '
            hide=$1 build=$2 source=$3
            shift 3
            if [ "$hide" = yes ]; then
                mount -t tmpfs lumeret-hidden "$build" && mount -t tmpfs lumeret-hidden "$source" || exit 97
                [ ! -e "$build/CMakeCache.txt" ] && [ ! -e "$source/CMakeLists.txt" ] || exit 98
            fi
            exec "$@"' sh "${hiding:+yes}" "$build" "$source" "$prefix/bin/lumeret" "$@" >"$work/out" 2>"$work/err" \
        || status=$?
    case "$status" in
    97 | 98) cat "$work/err" >&2; fail "the build and source trees could not be hidden" ;;
    esac
    return 0
}

fonts=no
if ls "$prefix/share/lumeret/Fonts/"*.ttf >/dev/null 2>&1; then
    fonts=yes
fi
icon_missing="  - app.lumeret.Lumeret.png not found in share/icons/hicolor"
font_missing='^  - font rowFont: family .*, expected Instrument Sans$'

# From the installation.
run_installed --verify-brand-ui "$work/brand"
if [ "$fonts" = yes ]; then
    [ "$status" -eq 0 ] && grep -q "^Brand UI verification passed (57 checks); output $work/brand\$" "$work/out" \
        || { cat "$work/out" "$work/err" >&2; fail "the installed program's brand probe failed"; }
else
    printf 'Note: the build has no brand font (scripts/setup fetches it); its check is left out\n'
    if grep -qxF "$icon_missing" "$work/err"; then
        cat "$work/err" >&2
        fail "the installed program did not find its icon"
    fi
fi
[ -f "$work/brand/icon-16.png" ] || fail "the brand probe wrote no icon-16.png"
run_installed --verify-eula-layout
[ "$status" -eq 0 ] && grep -q '^EULA layout ok es=[0-9]*pt en=[0-9]*pt$' "$work/out" \
    || { cat "$work/out" "$work/err" >&2; fail "the installed program did not load its legal texts"; }

# Without the installation's resources: every one of them is missed.
mkdir "$work/aside"
mv "$prefix/share/lumeret" "$prefix/share/icons" "$work/aside/"
rm -rf "$work/brand"
run_installed --verify-brand-ui "$work/brand"
[ "$status" -eq 1 ] || { cat "$work/out" "$work/err" >&2; fail "the brand probe passed without the installed icon and fonts"; }
grep -qxF "$icon_missing" "$work/err" \
    || { cat "$work/err" >&2; fail "without the installed icon the probe still found one"; }
if [ "$fonts" = yes ] && ! grep -q "$font_missing" "$work/err"; then
    if fc-list : family 2>/dev/null | grep -qx 'Instrument Sans'; then
        printf 'Note: Instrument Sans is installed on this system, so the font is found without the installation\n'
    else
        cat "$work/err" >&2
        fail "without the installed fonts the probe still found the brand font"
    fi
fi
run_installed --verify-eula-layout
[ "$status" -eq 1 ] && grep -qx 'EULA layout verification failed: .*the legal documents are unavailable.*' "$work/err" \
    || { cat "$work/out" "$work/err" >&2; fail "without the installed legal texts the legal probe did not fail as it must"; }
printf 'The installed program reads its brand font, legal texts and icon from %s\n' "$prefix"
