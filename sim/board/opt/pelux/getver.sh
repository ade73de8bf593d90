#!/bin/sh
# The product image's version facts, one per key: getver.sh KEY
case "$1" in
    moduleid) echo "QN-C21" ;;
    product) echo "QC_palteron_PT21" ;;
    *) echo "UNKNOWN" ;;
esac
