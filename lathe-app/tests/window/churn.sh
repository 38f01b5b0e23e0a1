#!/usr/bin/env bash
# lathewell while other JACK clients come and go about ten times a second (a
# patchbay listing the ports, here jack_lsp in a loop): a check runs to its
# end and reports a clean run; the window's run stays green for 20 s and
# still turns red when its input device really goes; and lathewell opens
# three clients a run however long it runs (its port graph's and one per
# stream) and closes none but the streams'.
#   churn.sh BIN_DIR SCREENSHOT_DIR
source "$(dirname "$0")/window.sh"

jack_start_server
jack_spawn clients "$bin/lathe_jack_client_log"
deadline=$((SECONDS + 30))
until grep -qx listening "$JACK_TEST_DIR/clients.log"; do
    ((SECONDS < deadline)) || fail "the client log did not start listening"
    sleep 0.1
done
jack_spawn simple jack_simple_client
jack_wait_client jack_simple_client

churn() {
    while :; do jack_tool jack_lsp >/dev/null 2>&1 || true; done
}
jack_spawn churn churn

line=$("$bin/lathewell" --check jack_simple_client system 8)
expect_contains "check under churn" "in 48000 Hz 2 ch, out 48000 Hz 2 ch, rate-matched; " "$line"
expect_lacks "check under churn" "ERROR" "$line"

printf '%s' '{"input": "jack_simple_client", "output": "system", "protection": 0}' >"$settings_file"
window_start
wait_for_dot 7ec27a 20
expect_dot_for 7ec27a 20
jack_stop "$simple"
wait_for_dot e2553f 10
window_close

# Every client but the churn's and jack_simple_client is lathewell's. Its
# port graph's leaves with its process, a moment later.
ours() { grep -vx -e listening -e '[+-]lsp' -e '[+-]jack_simple_client' "$JACK_TEST_DIR/clients.log" | sort; }
deadline=$((SECONDS + 10))
until (($(ours | grep -c '^-Lathewell devices$') == 2)) || ((SECONDS >= deadline)); do sleep 0.1; done
one_run='+Lathewell devices
+Lathewell input
+Lathewell output
-Lathewell input
-Lathewell output
-Lathewell devices'
expect_eq "lathewell's clients in two runs" "$(printf '%s\n%s\n' "$one_run" "$one_run" | sort)" "$(ours)"
