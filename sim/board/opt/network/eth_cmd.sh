#!/bin/sh
# Brings the wired interface up or down: eth_cmd.sh start|stop IFACE
#
# A simulated board's wired link belongs to the host: the call is only
# recorded in the board journal.
root=${PELUX_ROOT:?PELUX_ROOT is not set}
case "$1" in
    start|stop) ;;
    *) echo "usage: eth_cmd.sh start|stop IFACE" >&2; exit 1 ;;
esac
printf 'prog eth_cmd.sh %s %s\n' "$1" "$2" >> "$root/sim/journal"
exit 0
