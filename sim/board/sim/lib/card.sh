# Shared by the board's card programs (mkfs.*, mount, umount, sdcard).
# Sourced, not run. The microSD card of a simulated board is a sparse image
# file at the board's "/dev/mmcblkN"; its mount table is the board's
# "/proc/mounts". Nothing here mounts anything on the host or writes
# outside the board root.

card_root=${PELUX_ROOT:?PELUX_ROOT is not set}
card_root=${card_root%/}
card_mounts="$card_root/proc/mounts"
card_state="$card_root/sim/sdcard"
card_mountpoint=/mnt/sdcard

card_nl='
'

# One journal line "prog <name> <args>", as every stand-in writes; paths
# under the board root are written in the device's own form. Builtins
# only: no helper programs per call.
card_journal() {
    line=$1
    shift
    for a in "$@"; do
        card_form_of "$a"
        line="$line $card_form"
    done
    while :; do
        case $line in
            *"$card_nl"*) line="${line%%"$card_nl"*} ${line#*"$card_nl"}" ;;
            *) break ;;
        esac
    done
    printf 'prog %s\n' "$line" >> "$card_root/sim/journal"
}

# Host path of a device path ("/dev/mmcblk0" or one already under the
# root); fails for a relative path.
card_board_path() {
    case $1 in
        "$card_root"/*) printf '%s\n' "$1" ;;
        /*) printf '%s%s\n' "$card_root" "$1" ;;
        *) return 1 ;;
    esac
}

# The same path in "card_path", as "$(card_board_path PATH)" gives it,
# without a subshell.
card_board_path_to() {
    case $1 in
        "$card_root"/*) card_path=$1 ;;
        /*) card_path=$card_root$1 ;;
        *) return 1 ;;
    esac
    while :; do
        case $card_path in
            *"$card_nl") card_path=${card_path%"$card_nl"} ;;
            *) break ;;
        esac
    done
}

# The device's own form of a path the runner may have resolved already.
card_device_form() {
    case $1 in
        "$card_root"/*) printf '%s\n' "${1#"$card_root"}" ;;
        *) printf '%s\n' "$1" ;;
    esac
}

# The same form in "card_form", as "$(card_device_form PATH)" gives it
# (trailing newlines dropped) without a subshell.
card_form_of() {
    card_form=$1
    case $card_form in
        "$card_root"/*) card_form=${card_form#"$card_root"} ;;
    esac
    while :; do
        case $card_form in
            *"$card_nl") card_form=${card_form%"$card_nl"} ;;
            *) break ;;
        esac
    done
}

# Host path of the card image a device path names: a regular file inside
# the board's /dev (after following links and ".."), or failure.
card_image() {
    p=$(card_board_path "$1") || return 1
    real=$(realpath -m -- "$p") || return 1
    devdir=$(realpath -m -- "$card_root/dev")
    case $real in
        "$devdir"/*) ;;
        *) return 1 ;;
    esac
    [ -f "$real" ] || return 1
    printf '%s\n' "$real"
}

# The same image in "card_img", with one realpath for both paths.
card_image_to() {
    card_board_path_to "$1" || return 1
    both=$(realpath -m -- "$card_path" "$card_root/dev") || return 1
    real=${both%"$card_nl"*}
    devdir=${both##*"$card_nl"}
    case $real in
        "$devdir"/*) ;;
        *) return 1 ;;
    esac
    [ -f "$real" ] || return 1
    card_img=$real
}

# File system type of an image ("" when unformatted). Low-level probe: no
# blkid cache is read or written.
card_fs_type() {
    blkid -p -o value -s TYPE -- "$1" 2>/dev/null || true
}

# A mount table field: blanks and backslashes as octal escapes.
card_escape() {
    printf '%s' "$1" | sed -e 's/\\/\\134/g' -e 's/ /\\040/g' -e 's/	/\\011/g'
}

# The same escape in "card_escaped"; a field without blanks, backslashes
# or newlines (every usual path) is taken as it is, without a subshell.
card_escape_to() {
    case $1 in
        *\\* | *" "* | *"	"* | *"$card_nl"*) card_escaped=$(card_escape "$1") ;;
        *) card_escaped=$1 ;;
    esac
}

# Serialises changes of the mount table between concurrent programs.
card_lock() {
    [ -d "$card_state" ] || mkdir -p "$card_state"
    exec 9> "$card_state/lock"
    flock 9
}

card_mount_options() {
    card_mount_options_to "$@"
    echo "$card_opts"
}

# The same options in "card_opts".
card_mount_options_to() {
    mode=rw
    case ",$2," in *,ro,*) mode=ro ;; esac
    case $1 in
        vfat) card_opts="$mode,relatime,fmask=0022,dmask=0022,codepage=437,iocharset=iso8859-1,shortname=mixed,errors=remount-ro" ;;
        exfat) card_opts="$mode,relatime,fmask=0022,dmask=0022,iocharset=utf8,errors=remount-ro" ;;
        *) card_opts="$mode,relatime" ;;
    esac
}

# Whether the table has a line for this device or mount point (device form).
card_is_mounted() {
    card_escape_to "$1"
    [ -f "$card_mounts" ] || return 1
    while read -r f1 f2 rest || [ -n "$f1" ]; do
        if [ "$f1" = "$card_escaped" ] || [ "$f2" = "$card_escaped" ]; then
            return 0
        fi
    done < "$card_mounts"
    return 1
}

card_add_mount() {  # device mount-point type options
    card_escape_to "$1"
    device_field=$card_escaped
    card_escape_to "$2"
    printf '%s %s %s %s 0 0\n' "$device_field" "$card_escaped" "$3" "$4" >> "$card_mounts"
}

# Removes the last line that names the target as device or mount point;
# fails when there is none.
card_remove_mount() {
    card_is_mounted "$1" || return 1
    t=$(card_escape "$1")
    tmp="$card_mounts.tmp.$$"
    CARD_T=$t awk 'BEGIN { t = ENVIRON["CARD_T"] }
        NR == FNR { if ($1 == t || $2 == t) last = FNR; next }
        FNR != last' "$card_mounts" "$card_mounts" > "$tmp" && cat "$tmp" > "$card_mounts"
    rm -f "$tmp"
}

# Removes every line of a card slot's device and its partitions.
card_remove_slot() {
    [ -f "$card_mounts" ] || return 0
    tmp="$card_mounts.tmp.$$"
    CARD_D=$1 awk 'BEGIN { d = ENVIRON["CARD_D"] } $1 != d && index($1, d "p") != 1' \
        "$card_mounts" > "$tmp" && cat "$tmp" > "$card_mounts"
    rm -f "$tmp"
}

# The host's formatter of a file system type ("vfat" or "exfat").
card_host_formatter() {
    case $1 in
        vfat) names="mkfs.fat" ;;
        exfat) names="mkfs.exfat" ;;
        *) return 1 ;;
    esac
    for d in /usr/sbin /sbin /usr/bin /bin; do
        if [ -x "$d/$names" ]; then
            printf '%s\n' "$d/$names"
            return 0
        fi
    done
    echo "card: $names is not installed (scripts/install-deps)" >&2
    return 1
}

# Formats an image file with the host's tools; FAT cards get FAT32 as the
# product's formatter makes them. Options are the formatter's own.
card_format_image() {  # type image [options...]
    fs=$1
    img=$2
    shift 2
    tool=$(card_host_formatter "$fs") || return 1
    if [ "$fs" = vfat ]; then
        case " $* " in
            *" -F"*) ;;
            *) set -- -F 32 "$@" ;;
        esac
    fi
    "$tool" "$@" "$img"
}
