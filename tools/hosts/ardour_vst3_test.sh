#!/usr/bin/env bash
# Loads the built VST3 bundle in Ardour 7, headless, in a fresh HOME:
#   scan     Ardour's VST3 scanner indexes the bundle;
#   session  after the scan, ardour7-lua runs ardour_session.lua twice: it
#            builds, checks and saves a session, then loads it again.
# Ardour keeps a scanned plug-in only while its cache file is newer than the
# module, so the copied module is dated a minute back. Both tools exit 0 even
# when loading fails: their output is what is checked.
#
# In a sanitised build, $LATHE_HOST_LAUNCHER (from CTest) loads the sanitizer
# runtime into Ardour's two programs, which load our instrumented library.
#
# Usage: ardour_vst3_test.sh scan|session BUNDLE SCANNER LUA_RUNNER LUA_SCRIPT
set -euo pipefail

mode=$1 bundle=$2 scanner=$3 runner=$4 script=$5
name="Lathewell Declicker"
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ -x $scanner ]] || fail "ardour-vst3-scanner not found ('$scanner'): install the ardour package (scripts/setup)"
[[ -x $runner ]] || fail "ardour7-lua not found ('$runner'): install the ardour package (scripts/setup)"
[[ -d $bundle ]] || fail "no bundle at $bundle"

home=$(mktemp -d "${TMPDIR:-/tmp}/lathe-ardour.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME=$home
mkdir -p "$HOME/.vst3"
cp -r "$bundle" "$HOME/.vst3/"
installed="$HOME/.vst3/$name.vst3"
touch -d '1 minute ago' "$installed/Contents/x86_64-linux/$name.so"

# The scanner links against Ardour's own libraries beside it.
launcher=${LATHE_HOST_LAUNCHER:-}
# Under the sanitizer runtime the scanner does its work but does not exit: the
# time limit ends it, and its output and cache file are what count.
scan_output=$(LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 60 $launcher "$scanner" -f "$installed" 2>&1) || true
echo "$scan_output"
grep -qF "[Info]: Found Plugin: $name" <<<"$scan_output" || fail "the scanner did not find the plug-in"
shopt -s nullglob
caches=("$HOME"/.cache/ardour7/vst/*.v3i)
((${#caches[@]} == 1)) || fail "expected one .v3i cache file, found ${#caches[@]}"
for expected in 'category="Fx|Restoration"' 'n_inputs="2"' 'n_outputs="2"' \
    'uid="4C6174686577656C4465636C69636B31"' "name=\"$name\""; do
    grep -qF "$expected" "${caches[0]}" || fail "the cache lacks $expected: $(cat "${caches[0]}")"
done
[[ $mode == scan ]] && { echo "scan passed"; exit 0; }
[[ $mode == session ]] || fail "unknown mode $mode"

for step in create load; do
    echo "---- ardour7-lua, $step"
    output=$(LATHE_STEP=$step LATHE_SESSION_DIR="$HOME/session" timeout 300 $launcher "$runner" "$script" 2>&1) || true
    echo "$output"
    grep -qx "LATHEWELL-LUA-PASSED $step" <<<"$output" || fail "the $step step did not pass"
done
echo "session passed"
