#!/bin/sh
# The product image's version facts, one per key: getver.sh KEY
#
# A simulated board answers from its table "/sim/ctl/getver" first: lines
# "key = value" ('#' starts a comment; an empty value answers nothing).
# Keys the table does not name get the answers below.
table="${PELUX_ROOT:-}/sim/ctl/getver"
if [ -n "${PELUX_ROOT:-}" ] && [ -f "$table" ] && awk -v k="$1" '
    /^[ \t]*#/ { next }
    {
        i = index($0, "=")
        if (i == 0) next
        key = substr($0, 1, i - 1); val = substr($0, i + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", key); gsub(/^[ \t]+|[ \t]+$/, "", val)
        if (key == k) { found = 1; if (val != "") print val; exit }
    }
    END { exit !found }' "$table"; then
    exit 0
fi
case "$1" in
    moduleid) echo "QN-C21" ;;
    product) echo "QC_palteron_PT21" ;;
    *) echo "UNKNOWN" ;;
esac
