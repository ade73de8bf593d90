#!/bin/sh
# The product image's version facts, one per key: getver.sh KEY
#
# A simulated board answers from its table "/sim/ctl/getver" first: lines
# "key = value" ('#' starts a comment; an empty value answers nothing).
# Keys the table does not name get the answers below.
table="${PELUX_ROOT:-}/sim/ctl/getver"
# Read by the shell itself (the product asks often): blanks around the key
# and the value are spaces and tabs.
if [ -n "${PELUX_ROOT:-}" ] && [ -f "$table" ]; then
    blanks=' 	'
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in
            *=*) ;;
            *) continue ;;
        esac
        key=${line%%=*}
        key=${key#"${key%%[!$blanks]*}"}
        case $key in '#'*) continue ;; esac
        key=${key%"${key##*[!$blanks]}"}
        val=${line#*=}
        val=${val#"${val%%[!$blanks]*}"}
        val=${val%"${val##*[!$blanks]}"}
        if [ "$key" = "$1" ]; then
            [ -n "$val" ] && printf '%s\n' "$val"
            exit 0
        fi
    done < "$table"
fi
case "$1" in
    moduleid) echo "QN-C21" ;;
    product) echo "QC_palteron_PT21" ;;
    *) echo "UNKNOWN" ;;
esac
