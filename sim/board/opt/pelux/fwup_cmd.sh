#!/bin/sh
# The product's firmware-update script: fwup_cmd.sh prepare|preinst DIR SIZE
#
# A simulated board records the call in the board journal with DIR as a
# device path. "prepare" makes the staging directory on the board. The exit
# status is the number in "/sim/ctl/fwup_cmd" (0 when absent).
root=${PELUX_ROOT:?PELUX_ROOT is not set}
# The command runner hands over device paths already placed on the board.
dir=${2#"$root"}
printf 'prog fwup_cmd.sh %s %s %s\n' "$1" "$dir" "$3" >> "$root/sim/journal"
if [ "$1" = prepare ]; then
    case "$dir" in
        /*) mkdir -p "$root$dir" ;;
    esac
fi
status=$(cat "$root/sim/ctl/fwup_cmd" 2>/dev/null)
case "$status" in
    ''|*[!0-9]*) status=0 ;;
esac
exit "$status"
