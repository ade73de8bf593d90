#!/bin/sh
# Joins a Wi-Fi network or opens the access point for the product:
# wifi_stream.sh STA|wps|managed SSID KEY [SECURITY]|AP NAME KEY
#
# A simulated board has no radio: the call is recorded in the board journal
# and, argument by argument (the count, then each argument, every field
# ended by a NUL byte), in "/tmp/wifi_stream.args"; it answers with the exit
# status (default 0) and output a test wrote to "/sim/ctl/wifi_stream" as
# "STATUS OUTPUT...".
root=${PELUX_ROOT:?PELUX_ROOT is not set}
printf 'prog wifi_stream.sh %s\n' "$*" >> "$root/sim/journal"
printf '%s\000' "$#" "$@" >> "$root/tmp/wifi_stream.args"
status=0
if [ -f "$root/sim/ctl/wifi_stream" ]; then
    read -r status rest < "$root/sim/ctl/wifi_stream"
    [ -n "$rest" ] && printf '%s\n' "$rest"
fi
exit "${status:-0}"
