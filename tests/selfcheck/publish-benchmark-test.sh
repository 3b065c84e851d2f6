#!/bin/sh
# Runs `lumeret --publish-benchmark` under a throw-away profile with a private TMPDIR and checks its
# three result lines; with "disk-full" as second argument, file writes are capped at about 10 MB so the
# 50 MB source cannot be written: the run must fail with the mode's failure line after the 0.7 MB line
# and leave nothing behind.
set -u
program=$1
case_name=${2:-full}
here=$(dirname "$0")
test_name=publish-test
. "$here/mode-test-support.sh"
mkdir "$work/tmp"

number='[0-9][0-9]*\.[0-9][0-9]'
line() {
    printf 'publish %s MB: link median %s ms; copy+umid median %s ms; clone+umid median %s ms; bytecopy+umid median %s ms' \
        "$1" "$number" "$number" "$number" "$number"
}

if [ "$case_name" = disk-full ]; then
    # Writes past the cap fail with EFBIG instead of a signal, as they would on a full disk.
    (trap '' XFSZ; ulimit -f 20000; TMPDIR="$work/tmp" "$here/run-mode.sh" "$program" --publish-benchmark) \
        >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 1 ] || fail "expected status 1, got $status"
    grep -q "^Publish benchmark failed: .*source-50000000\.wav" "$work/err" || fail "no failure line naming the source"
    [ "$(wc -l <"$work/out")" -eq 1 ] && grep -q "^$(line '0\.7')\$" "$work/out" || fail "the 0.7 MB line must stay printed, alone"
else
    TMPDIR="$work/tmp" "$here/run-mode.sh" "$program" --publish-benchmark >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "expected status 0, got $status"
    [ "$(wc -l <"$work/out")" -eq 3 ] || fail "expected three lines"
    for size in '0\.7' '50\.0' '250\.0'; do
        grep -q "^$(line "$size")\$" "$work/out" || fail "no line for $size MB"
    done
    grep -q "^Publish benchmark writes up to 550 MB into $work/tmp/lumeret-publish-" "$work/err" ||
        fail "the note does not say where the benchmark writes"
fi
leftovers=$(find "$work/tmp" -mindepth 1 -maxdepth 1 -name 'lumeret-publish-*')
[ -z "$leftovers" ] || fail "left behind: $leftovers"
cat "$work/out"
