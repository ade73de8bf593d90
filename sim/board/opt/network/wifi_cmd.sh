#!/bin/sh
# Wi-Fi queries and account actions of the product:
# wifi_cmd.sh getssid|getlistnum|getlist|restore
#
# A simulated board keeps no radio state: every call is recorded in the
# board journal; "getssid" prints "/sim/ctl/wifi_ssid", "getlist" the scan
# cells of "/sim/ctl/iwlist" and "getlistnum" the number of cells in them
# (or the number in "/sim/ctl/wifi_listnum" when that file exists).
root=${PELUX_ROOT:?PELUX_ROOT is not set}
printf 'prog wifi_cmd.sh %s\n' "$*" >> "$root/sim/journal"
ctl="$root/sim/ctl"
case "$1" in
    getssid)
        [ -f "$ctl/wifi_ssid" ] && cat "$ctl/wifi_ssid"
        ;;
    getlistnum)
        if [ -f "$ctl/wifi_listnum" ]; then
            cat "$ctl/wifi_listnum"
        elif [ -f "$ctl/iwlist" ]; then
            grep -c Cell "$ctl/iwlist"
        else
            echo 0
        fi
        ;;
    getlist)
        [ -f "$ctl/iwlist" ] && cat "$ctl/iwlist"
        ;;
esac
exit 0
