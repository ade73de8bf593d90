#!/bin/sh
# Wi-Fi account actions of the product: wifi_cmd.sh restore
#
# A simulated board keeps no radio state: the call is only recorded in the
# board journal.
root=${PELUX_ROOT:?PELUX_ROOT is not set}
printf 'prog wifi_cmd.sh %s\n' "$*" >> "$root/sim/journal"
exit 0
