#!/usr/bin/env bash
# lathewell --list on a JACK server of its own: every client with audio
# ports appears with its channels and the server's rate, system marked as
# the default, a client named like our own streams never; with the server
# gone, the headings only.
#   list.sh BIN_DIR   (the folder holding lathewell and lathe_jack_fixture)
source "$(dirname "$0")/../../../scripts/lib/jack.sh"
bin=$1

jack_start_server
jack_spawn simple jack_simple_client
jack_spawn metro jack_metro -n metro -b 120
jack_spawn fixture "$bin/lathe_jack_fixture" "fixture with a long name ünïcødé" 3 5
jack_spawn own "$bin/lathe_jack_fixture" "Lathewell input" 2 2
jack_wait_client jack_simple_client
jack_wait_client metro
jack_wait_client "fixture with a long name ünïcødé"
jack_wait_client "Lathewell input"

listed=$("$bin/lathewell" --list)
expect_eq "further words" "$listed" "$("$bin/lathewell" --list all of them)"
inputs=$(sed -n '2,/^Outputs$/p' <<<"$listed" | grep -v '^Outputs$' | sort)
outputs=$(sed -n '/^Outputs$/,$p' <<<"$listed" | tail -n +2 | sort)
expect_eq "first heading" "Inputs (* = system default)" "$(head -1 <<<"$listed")"
expect_eq "input rows" "$(sort <<'ROWS'
 * system                        2 ch   48.0 kHz (now 48.0)
   jack_simple_client            2 ch   48.0 kHz (now 48.0)
   metro                         1 ch   48.0 kHz (now 48.0)
   fixture with a long name ünïcødé  5 ch   48.0 kHz (now 48.0)
ROWS
)" "$inputs"
expect_eq "output rows" "$(sort <<'ROWS'
 * system                        2 ch   48.0 kHz (now 48.0)
   fixture with a long name ünïcødé  3 ch   48.0 kHz (now 48.0)
ROWS
)" "$outputs"

for pid in "$simple" "$metro" "$fixture" "$own"; do jack_stop "$pid"; done
jack_stop_server
expect_eq "list without a server" "Inputs (* = system default)
Outputs" "$("$bin/lathewell" --list 2>/dev/null)"
