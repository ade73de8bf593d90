#!/bin/sh
# The product's RF test script: ipctest.sh start|stop ARGS...
#
# A simulated board records each call in the board journal and, argument by
# argument (the count, then each argument, every field ended by a NUL
# byte), in "/tmp/ipctest.args".
root=${PELUX_ROOT:?PELUX_ROOT is not set}
printf 'prog ipctest.sh %s\n' "$*" >> "$root/sim/journal"
printf '%s\000' "$#" "$@" >> "$root/tmp/ipctest.args"
exit 0
