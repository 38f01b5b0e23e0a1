#!/usr/bin/env bash
# lathewell --check on a JACK server of its own: one device locked and bit
# for bit, a sine rate-matched into another, every refusal in words, the
# usage line, and a client that leaves during the check.
#   check.sh BIN_DIR
source "$(dirname "$0")/../../../scripts/lib/jack.sh"
bin=$1

jack_start_server
jack_spawn simple jack_simple_client
jack_spawn metro jack_metro -n metro -b 120
jack_spawn mono "$bin/lathe_jack_fixture" monosink 1 0
jack_wait_client jack_simple_client
jack_wait_client metro
jack_wait_client monosink

line=$("$bin/lathewell" --check system system 2)
expect_contains "locked check" "in 48000 Hz 2 ch, out 48000 Hz 2 ch, locked (bit-exact); " "$line"
expect_contains "locked check" \
    "; underruns 0, overflows 0, resyncs 0; clock trim +0.0 ppm; input peak silence" "$line"
expect_lacks "locked check" "ERROR" "$line"

line=$("$bin/lathewell" --check jack_simple_client system 2)
expect_contains "rate-matched check" "in 48000 Hz 2 ch, out 48000 Hz 2 ch, rate-matched; " "$line"
expect_contains "rate-matched check" "; underruns 0, overflows 0, resyncs 0; clock trim " "$line"
expect_contains "rate-matched check" "; input peak -14.0 dBFS" "$line"
expect_lacks "rate-matched check" "ERROR" "$line"

refused() {  # refused WHAT EXPECTED_STDERR ARGS...
    local what=$1 expected=$2 error status
    shift 2
    set +e
    error=$("$bin/lathewell" "$@" 2>&1 >/dev/null)
    status=$?
    set -e
    expect_error_line "$what" "$expected" "$error"
    expect_eq "$what: status" 1 "$status"
}
refused "unknown input" "could not start: nosuch is not connected" --check nosuch system 1
refused "unknown output" "could not start: nosuch is not connected" --check system nosuch 1
refused "zero Hz" "could not start: system: no usable format at 0 Hz" --check system system 1 0
refused "44.1 kHz" "could not start: system: no usable format at 44100 Hz" --check system system 1 +44100
refused "one-channel input" "could not start: metro has 1 input channels; choose another pair" --check metro system 1
refused "one-channel output" "could not start: monosink has 1 output channels; choose another pair" \
    --check system monosink 1

set +e
usage=$("$bin/lathewell" --check system 2>&1 >/dev/null)
status=$?
set -e
expect_eq "check without an output" 'usage: lathewell --check "INPUT" "OUTPUT" [SECONDS] [RATE]' "$usage"
expect_eq "its status" 2 "$status"

# The watcher notices a client that leaves during the check; the check
# still reports and succeeds.
jack_spawn check "$bin/lathewell" --check jack_simple_client system 3
jack_wait_client "Lathewell input"
sleep 0.5
jack_stop "$simple"
jack_join "$check" || fail "the check of a client that leaves failed"
expect_contains "check of a client that leaves" \
    "; ERROR input: The requested device is no longer available. For example, it has been unplugged." \
    "$(cat "$JACK_TEST_DIR/check.log")"
