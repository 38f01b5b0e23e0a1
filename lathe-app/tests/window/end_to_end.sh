#!/usr/bin/env bash
# The window repairs a live input: with a settings file that chooses the JACK
# test fixture as input and output and no percussion protection, lathewell
# runs 4 s; the fixture's recording must be what it played, delayed, bit for
# bit outside the repaired clicks, with the clicks gone, and the settings file
# must stay as it was. A file naming a device that is not there shows the red
# status dot and keeps the name.
#   end_to_end.sh BIN_DIR SCREENSHOT_DIR
source "$(dirname "$0")/window.sh"

jack_start_server
jack_spawn fixture "$bin/lathe_jack_fixture" fixture 2 2 "$JACK_TEST_DIR/recording.raw"
jack_wait_client fixture

choices='{"input": "fixture", "output": "fixture", "protection": 0}'
printf '%s' "$choices" >"$settings_file"
window_start
jack_wait_client "Lathewell input"
sleep 4
window_close
expect_eq "app.json after the run" "$choices" "$(cat "$settings_file")"
jack_stop "$fixture"
found=$("$bin/lathe_jack_recording_check" "$JACK_TEST_DIR/recording.raw" 2 2) || fail "the recording: $found"
echo "$found"

absent='{"input": "Absent Deck", "output": "fixture"}'
printf '%s' "$absent" >"$settings_file"
window_start
wait_for_dot e2553f 10
window_close
expect_eq "app.json keeps the absent device" "$absent" "$(cat "$settings_file")"
