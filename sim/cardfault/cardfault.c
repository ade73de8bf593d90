/* The simulated board's microSD card as a real one fails: a file system in
 * user space laid over the board's card folder ("/mnt/sdcard" below the
 * board root) that passes every call through to the files underneath and
 * fails them as its control file says:
 *
 *   sim_cardfault BOARD_ROOT
 *
 * mounts itself over BOARD_ROOT/mnt/sdcard (in the caller's mount
 * namespace: tests make one of their own, nothing reaches the host's) and
 * serves in the foreground until SIGTERM or SIGINT, which unmount it.
 * The files stay where they were: the layer keeps the folder's descriptor
 * from before the mount and works below it.
 *
 * The control file BOARD_ROOT/sim/ctl/card ("key = value" lines, read again
 * whenever it changes; sim/tools/simctl "sd fault" writes it):
 *
 *   write = eio | enospc   data writes fail with that error once `after`
 *   after = BYTES          more bytes went through (a write across the
 *                          mark is cut short there), default 0
 *   flush = eio            the card takes writes but cannot keep them:
 *                          fsync and close fail, and a file they fail on
 *                          goes back to what it held when the fault began
 *                          (bytes written over come back, the size too)
 *   slow_ms = MS           every data write and fsync takes MS ms first
 *   room = BYTES           the card takes BYTES more bytes of file data:
 *                          writes that grow files past it are cut short,
 *                          then fail with ENOSPC; removed and shortened
 *                          files give their bytes back (a really full card)
 *
 * A card pulled from the slot (no image at BOARD_ROOT/dev/mmcblk0) fails
 * every call with EIO until one is back. The counts start afresh whenever
 * the control file changes. One thread serves the calls in order, as a
 * card takes one command at a time: a slow write holds everything behind
 * it. */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

struct card_faults {
    int write_error; /* 0, EIO or ENOSPC */
    int64_t after;
    int flush_error;
    long slow_ms;
    int room_on;
    int64_t room;
};

static struct {
    int backing; /* the card folder underneath the mount */
    char control[PATH_MAX];
    char image[PATH_MAX];
    struct timespec control_mtime;
    ino_t control_ino;
    off_t control_size;
    int control_seen;
    struct card_faults faults;
    int64_t after_left;
    int64_t room_left;
} card;

/* Per descriptor of a file open for writing: what the card keeps of it,
 * its size and the old bytes of what was written over since. Writes reach
 * the card at once unless the flush fault is on; a failed flush puts the
 * file back. */
#define CARD_MAX_FD 4096
struct card_undo {
    off_t at;
    size_t length;
    char* bytes;
};
struct card_file {
    int tracked;
    off_t kept_size;
    struct card_undo* undo;
    size_t undo_count;
    size_t undo_room;
};
static struct card_file card_files[CARD_MAX_FD];
static void card_give_back(off_t bytes);

static struct card_file* card_file_of(int fd) {
    return fd >= 0 && fd < CARD_MAX_FD && card_files[fd].tracked ? &card_files[fd] : NULL;
}

static void card_forget_undo(struct card_file* f) {
    for (size_t i = 0; i < f->undo_count; ++i) free(f->undo[i].bytes);
    f->undo_count = 0;
}

/* What the file holds now is on the card. */
static void card_commit(int fd) {
    struct card_file* f = card_file_of(fd);
    struct stat st;
    if (!f || fstat(fd, &st) != 0) return;
    f->kept_size = st.st_size;
    card_forget_undo(f);
}

static void card_track(int fd, int flags) {
    if (fd < 0 || fd >= CARD_MAX_FD) return;
    struct card_file* f = &card_files[fd];
    card_forget_undo(f);
    f->tracked = (flags & O_ACCMODE) != O_RDONLY;
    card_commit(fd);
}

static void card_untrack(int fd) {
    struct card_file* f = card_file_of(fd);
    if (!f) return;
    card_forget_undo(f);
    free(f->undo);
    memset(f, 0, sizeof *f);
}

/* Before a write while the card cannot keep it: the kept bytes it covers. */
static void card_save_old(int fd, off_t at, size_t length) {
    struct card_file* f = card_file_of(fd);
    if (!f || at >= f->kept_size) return;
    if ((off_t)length > f->kept_size - at) length = (size_t)(f->kept_size - at);
    char* bytes = malloc(length ? length : 1);
    if (!bytes) return;
    const ssize_t n = pread(fd, bytes, length, at);
    if (n <= 0) {
        free(bytes);
        return;
    }
    if (f->undo_count == f->undo_room) {
        const size_t room = f->undo_room ? f->undo_room * 2 : 16;
        struct card_undo* more = realloc(f->undo, room * sizeof *more);
        if (!more) {
            free(bytes);
            return;
        }
        f->undo = more;
        f->undo_room = room;
    }
    f->undo[f->undo_count++] = (struct card_undo){at, (size_t)n, bytes};
}

/* A flush that failed: the file is what the card kept. */
static void card_lose_unkept(int fd) {
    struct card_file* f = card_file_of(fd);
    struct stat st;
    if (!f || fstat(fd, &st) != 0) return;
    for (size_t i = f->undo_count; i-- > 0;) {
        const struct card_undo* u = &f->undo[i];
        if (pwrite(fd, u->bytes, u->length, u->at) < 0) break;
    }
    card_forget_undo(f);
    if (st.st_size > f->kept_size && ftruncate(fd, f->kept_size) == 0) card_give_back(st.st_size - f->kept_size);
}

/* The layer reads what a write covers (for a failed flush to put it
 * back): a file opened for writing only is opened for both underneath. */
static int card_backing_flags(int flags) {
    return (flags & O_ACCMODE) == O_WRONLY ? (flags & ~O_ACCMODE) | O_RDWR : flags;
}

static const char* card_rel(const char* path) {
    while (*path == '/') ++path;
    return *path ? path : ".";
}

static int64_t card_number(const char* text) {
    char* end = NULL;
    long long v = strtoll(text, &end, 10);
    return v < 0 ? 0 : (int64_t)v;
}

static void card_parse(FILE* in, struct card_faults* out) {
    char line[256];
    memset(out, 0, sizeof *out);
    while (fgets(line, sizeof line, in)) {
        char* hash = strchr(line, '#');
        if (hash) *hash = '\0';
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        char key[64], value[128];
        if (sscanf(line, "%63s", key) != 1 || sscanf(eq + 1, "%127s", value) != 1) continue;
        if (strcmp(key, "write") == 0) {
            out->write_error = strcmp(value, "eio") == 0 ? EIO : strcmp(value, "enospc") == 0 ? ENOSPC : 0;
        } else if (strcmp(key, "after") == 0) {
            out->after = card_number(value);
        } else if (strcmp(key, "flush") == 0) {
            out->flush_error = strcmp(value, "eio") == 0 ? EIO : 0;
        } else if (strcmp(key, "slow_ms") == 0) {
            out->slow_ms = (long)card_number(value);
        } else if (strcmp(key, "room") == 0) {
            out->room_on = 1;
            out->room = card_number(value);
        }
    }
}

/* Takes the control file again when it changed since the last look. */
static void card_refresh(void) {
    struct stat st;
    if (stat(card.control, &st) != 0) {
        if (card.control_seen) {
            memset(&card.faults, 0, sizeof card.faults);
            card.control_seen = 0;
        }
        return;
    }
    if (card.control_seen && st.st_ino == card.control_ino && st.st_size == card.control_size &&
        st.st_mtim.tv_sec == card.control_mtime.tv_sec && st.st_mtim.tv_nsec == card.control_mtime.tv_nsec)
        return;
    FILE* in = fopen(card.control, "r");
    if (!in) return;
    card_parse(in, &card.faults);
    fclose(in);
    card.control_seen = 1;
    card.control_ino = st.st_ino;
    card.control_size = st.st_size;
    card.control_mtime = st.st_mtim;
    card.after_left = card.faults.after;
    card.room_left = card.faults.room;
    fprintf(stderr, "cardfault: write=%d after=%lld flush=%d slow_ms=%ld room=%s%lld\n", card.faults.write_error,
            (long long)card.faults.after, card.faults.flush_error, card.faults.slow_ms,
            card.faults.room_on ? "" : "off ", (long long)card.faults.room);
}

/* 0, or -EIO while no card is in the slot. */
static int card_present(void) {
    card_refresh();
    struct stat st;
    return stat(card.image, &st) == 0 ? 0 : -EIO;
}

static void card_wait(void) {
    if (card.faults.slow_ms <= 0) return;
    struct timespec t = {card.faults.slow_ms / 1000, (card.faults.slow_ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

/* Size of the file at a path below the card (0 when none). */
static off_t card_size_at(const char* rel) {
    struct stat st;
    return fstatat(card.backing, rel, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

static void card_give_back(off_t bytes) {
    if (card.faults.room_on && bytes > 0) card.room_left += bytes;
}

static int card_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    int rc = card_present();
    if (rc) return rc;
    if (fi) return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
    return fstatat(card.backing, card_rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int card_access(const char* path, int mask) {
    int rc = card_present();
    if (rc) return rc;
    return faccessat(card.backing, card_rel(path), mask, 0) == 0 ? 0 : -errno;
}

static int card_readlink(const char* path, char* out, size_t size) {
    int rc = card_present();
    if (rc) return rc;
    ssize_t n = readlinkat(card.backing, card_rel(path), out, size - 1);
    if (n < 0) return -errno;
    out[n] = '\0';
    return 0;
}

static int card_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                        enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    int rc = card_present();
    if (rc) return rc;
    int fd = openat(card.backing, card_rel(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -errno;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        rc = -errno;
        close(fd);
        return rc;
    }
    struct dirent* e;
    while ((e = readdir(dir)) != NULL) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino;
        st.st_mode = (mode_t)DTTOIF(e->d_type);
        if (fill(buf, e->d_name, &st, 0, 0)) break;
    }
    closedir(dir);
    return 0;
}

static int card_mkdir(const char* path, mode_t mode) {
    int rc = card_present();
    if (rc) return rc;
    /* A folder takes a cluster of a full card too. */
    if (card.faults.room_on && card.room_left < 4096) return -ENOSPC;
    return mkdirat(card.backing, card_rel(path), mode) == 0 ? 0 : -errno;
}

static int card_unlink(const char* path) {
    int rc = card_present();
    if (rc) return rc;
    const off_t size = card_size_at(card_rel(path));
    if (unlinkat(card.backing, card_rel(path), 0) != 0) return -errno;
    card_give_back(size);
    return 0;
}

static int card_rmdir(const char* path) {
    int rc = card_present();
    if (rc) return rc;
    return unlinkat(card.backing, card_rel(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

static int card_symlink(const char* target, const char* path) {
    int rc = card_present();
    if (rc) return rc;
    return symlinkat(target, card.backing, card_rel(path)) == 0 ? 0 : -errno;
}

static int card_rename(const char* from, const char* to, unsigned int flags) {
    int rc = card_present();
    if (rc) return rc;
    const off_t replaced = card_size_at(card_rel(to));
    if (syscall(SYS_renameat2, card.backing, card_rel(from), card.backing, card_rel(to), flags) != 0) return -errno;
    if (!(flags & RENAME_EXCHANGE)) card_give_back(replaced);
    return 0;
}

static int card_link(const char* from, const char* to) {
    int rc = card_present();
    if (rc) return rc;
    return linkat(card.backing, card_rel(from), card.backing, card_rel(to), 0) == 0 ? 0 : -errno;
}

static int card_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    int rc = card_present();
    if (rc) return rc;
    if (fi) return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
    return fchmodat(card.backing, card_rel(path), mode, 0) == 0 ? 0 : -errno;
}

static int card_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    int rc = card_present();
    if (rc) return rc;
    if (fi) return fchown((int)fi->fh, uid, gid) == 0 ? 0 : -errno;
    return fchownat(card.backing, card_rel(path), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int card_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    int rc = card_present();
    if (rc) return rc;
    int fd = fi ? (int)fi->fh : openat(card.backing, card_rel(path), O_WRONLY);
    if (fd < 0) return -errno;
    struct stat st;
    rc = fstat(fd, &st) == 0 ? 0 : -errno;
    /* A longer file holds a hole, which takes no room. */
    if (rc == 0 && ftruncate(fd, size) != 0) rc = -errno;
    if (rc == 0 && st.st_size > size) card_give_back(st.st_size - size);
    if (rc == 0 && !card.faults.flush_error) card_commit(fd);
    if (!fi) close(fd);
    return rc;
}

static int card_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    int rc = card_present();
    if (rc) return rc;
    if (fi) return futimens((int)fi->fh, tv) == 0 ? 0 : -errno;
    return utimensat(card.backing, card_rel(path), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int card_open(const char* path, struct fuse_file_info* fi) {
    int rc = card_present();
    if (rc) return rc;
    const off_t before = (fi->flags & O_TRUNC) ? card_size_at(card_rel(path)) : 0;
    int fd = openat(card.backing, card_rel(path), card_backing_flags(fi->flags) & ~O_NOFOLLOW);
    if (fd < 0) return -errno;
    card_give_back(before);
    card_track(fd, fi->flags);
    fi->fh = (uint64_t)fd;
    return 0;
}

static int card_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    int rc = card_present();
    if (rc) return rc;
    const off_t before = (fi->flags & O_TRUNC) ? card_size_at(card_rel(path)) : 0;
    int fd = openat(card.backing, card_rel(path), card_backing_flags(fi->flags) | O_CREAT, mode);
    if (fd < 0) return -errno;
    card_give_back(before);
    card_track(fd, fi->flags);
    fi->fh = (uint64_t)fd;
    return 0;
}

static int card_read(const char* path, char* out, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    int rc = card_present();
    if (rc) return rc;
    ssize_t n = pread((int)fi->fh, out, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int card_write(const char* path, const char* data, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    int rc = card_present();
    if (rc) return rc;
    card_wait();
    const int fd = (int)fi->fh;
    size_t n = size;
    if (card.faults.write_error) {
        if (card.after_left <= 0) return -card.faults.write_error;
        if ((int64_t)n > card.after_left) n = (size_t)card.after_left;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return -errno;
    if (fi->flags & O_APPEND) offset = st.st_size;
    if (card.faults.room_on) {
        /* Bytes past the end take room; an overwrite takes none. */
        const int64_t end = (int64_t)st.st_size + card.room_left;
        if ((int64_t)offset + (int64_t)n > end) n = end > (int64_t)offset ? (size_t)(end - offset) : 0;
        if (n == 0) return -ENOSPC;
    }
    if (card.faults.flush_error) card_save_old(fd, offset, n);
    ssize_t done = pwrite(fd, data, n, offset);
    if (done < 0) return -errno;
    if (!card.faults.flush_error) card_commit(fd);
    if (card.faults.write_error) card.after_left -= done;
    if (card.faults.room_on) {
        const int64_t grown = (int64_t)offset + done - (int64_t)st.st_size;
        if (grown > 0) card.room_left -= grown;
    }
    return (int)done;
}

static int card_statfs(const char* path, struct statvfs* out) {
    (void)path;
    int rc = card_present();
    if (rc) return rc;
    return fstatvfs(card.backing, out) == 0 ? 0 : -errno;
}

/* Every close of a descriptor: the last chance to report a lost write. */
static int card_flush(const char* path, struct fuse_file_info* fi) {
    (void)path;
    int rc = card_present();
    if (rc) return rc;
    if (card.faults.flush_error) {
        card_lose_unkept((int)fi->fh);
        return -card.faults.flush_error;
    }
    int copy = dup((int)fi->fh);
    if (copy < 0) return -errno;
    if (close(copy) != 0) return -errno;
    card_commit((int)fi->fh);
    return 0;
}

static int card_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    const int fd = (int)fi->fh;
    card_untrack(fd);
    close(fd);
    return 0;
}

static int card_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    int rc = card_present();
    if (rc) return rc;
    card_wait();
    const int fd = (int)fi->fh;
    if (card.faults.flush_error) {
        card_lose_unkept(fd);
        return -card.faults.flush_error;
    }
    if ((datasync ? fdatasync(fd) : fsync(fd)) != 0) return -errno;
    card_commit(fd);
    return 0;
}

static int card_opendir(const char* path, struct fuse_file_info* fi) {
    (void)fi;
    int rc = card_present();
    if (rc) return rc;
    struct stat st;
    if (fstatat(card.backing, card_rel(path), &st, 0) != 0) return -errno;
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

static void* card_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    /* Every write reaches the layer when it is made, as it reaches a card
     * mounted with "sync" semantics; sizes and names are never cached. */
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    cfg->hard_remove = 1;
    return NULL;
}

static const struct fuse_operations card_ops = {
    .getattr = card_getattr,
    .readlink = card_readlink,
    .mkdir = card_mkdir,
    .unlink = card_unlink,
    .rmdir = card_rmdir,
    .symlink = card_symlink,
    .rename = card_rename,
    .link = card_link,
    .chmod = card_chmod,
    .chown = card_chown,
    .truncate = card_truncate,
    .open = card_open,
    .read = card_read,
    .write = card_write,
    .statfs = card_statfs,
    .flush = card_flush,
    .release = card_release,
    .fsync = card_fsync,
    .opendir = card_opendir,
    .readdir = card_readdir,
    .init = card_init,
    .access = card_access,
    .create = card_create,
    .utimens = card_utimens,
};

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        fprintf(stderr, "usage: %s BOARD_ROOT\n", argv[0]);
        return 2;
    }
    char mountpoint[PATH_MAX];
    if (snprintf(mountpoint, sizeof mountpoint, "%s/mnt/sdcard", argv[1]) >= (int)sizeof mountpoint ||
        snprintf(card.control, sizeof card.control, "%s/sim/ctl/card", argv[1]) >= (int)sizeof card.control ||
        snprintf(card.image, sizeof card.image, "%s/dev/mmcblk0", argv[1]) >= (int)sizeof card.image) {
        fprintf(stderr, "cardfault: board root too long\n");
        return 2;
    }
    card.backing = open(mountpoint, O_RDONLY | O_DIRECTORY);
    if (card.backing < 0) {
        fprintf(stderr, "cardfault: %s: %s\n", mountpoint, strerror(errno));
        return 1;
    }
    card_refresh();
    char* args[] = {argv[0], mountpoint, "-f", "-s", "-o", "fsname=sdcard,subtype=cardfault", NULL};
    const int rc = fuse_main(6, args, &card_ops, NULL);
    close(card.backing);
    return rc;
}
