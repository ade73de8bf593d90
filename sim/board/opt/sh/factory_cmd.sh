#!/bin/sh
# The product's factory write: factory_cmd.sh KEY VALUE
#
# A simulated board records every call in "/tmp/factory_cmd.args": the
# argument count, then each argument, every field ended by a NUL byte. It
# exits with the status named in "/sim/ctl/factory_cmd" (a number; 0 when
# the file is absent).
root=${PELUX_ROOT:?PELUX_ROOT is not set}
printf '%s\000' "$#" "$@" >> "$root/tmp/factory_cmd.args"
status=$(cat "$root/sim/ctl/factory_cmd" 2>/dev/null)
case "$status" in
    ''|*[!0-9]*) status=0 ;;
esac
exit "$status"
