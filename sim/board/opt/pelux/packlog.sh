#!/bin/sh
# Packs the product's logs into a gzip-compressed tar archive:
# packlog.sh ARCHIVE
#
# The logs are the log files in "/tmp" and the reboot-cause log; members are
# named by their device paths without the leading "/".
out=${1:?usage: packlog.sh ARCHIVE}
cd "${PELUX_ROOT:-}/" || exit 1
set --
for f in tmp/*.log etc/conf/reboot_cause.log; do
    [ -f "$f" ] && set -- "$@" "$f"
done
if [ $# -eq 0 ]; then
    exec tar -czf "$out" -T /dev/null
fi
tar -czf "$out" "$@"
status=$?
# A log that grew while it was read is packed all the same.
[ "$status" -eq 1 ] && status=0
exit "$status"
