#!/usr/bin/env bash
# The command line without audio: help, and the window mode for every first
# argument that is not an option, which fails in words without a display.
#   cli.sh LATHEWELL
set -euo pipefail
lathewell=$1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
help='lathewell [--list | --probe "DEVICE" [SECONDS] | --check "INPUT" "OUTPUT" [SECONDS] [RATE]]'
for option in -h --help "--help more words"; do
    # shellcheck disable=SC2086
    [[ "$("$lathewell" $option)" == "$help" ]] || fail "$option does not print the help line"
done
for first in --List -help list --probe=x ""; do
    set +e
    error=$(env -u DISPLAY "$lathewell" "$first" 2>&1 >/dev/null)
    status=$?
    set -e
    [[ "$error" == "Lathewell: "* ]] || fail "'$first' should open the window, got [$error]"
    [[ $status == 1 ]] || fail "'$first': status $status"
done
