/* The C library's file-system calls, preloaded in front of it: each asks the fault plan
 * whether this is the call that fails and otherwise hands over to the real function, found
 * with dlsym(RTLD_NEXT). Every name a program may import for the same call is wrapped (the
 * 64-bit, fortified and "at" forms), since a program binds to whichever its headers chose. */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include "fault_plan.h"

/* The fortified entry points, declared by the headers only when fortifying. */
int __open_2(const char* path, int flags);
/* The fortified open forms take no mode: they stand for calls written with two arguments, so their
   wrappers have no variable arguments to fetch and pass on exactly what they were given. */
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
/* The extra last argument is the size of the caller's buffer as the compiler knew it. The wrappers
   hand it on unchanged, so the C library still makes its own overflow check after the plan has let
   the call through. */
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t buffer_size);
ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t buffer_size);
ssize_t __pread64_chk(int fd, void* buffer, size_t count, off64_t offset, size_t buffer_size);
ssize_t __readlink_chk(const char* path, char* buffer, size_t size, size_t buffer_size);
ssize_t __readlinkat_chk(int dirfd, const char* path, char* buffer, size_t size,
                         size_t buffer_size);
/* These two return a pointer, so a planned failure must reach the caller as NULL and not as -1;
   they are wrapped further down with WRAP_POINTER for that reason. */
char* __getcwd_chk(char* buffer, size_t size, size_t buffer_size);
char* __realpath_chk(const char* path, char* resolved, size_t resolved_size);

/* Finds the next definition of a name (the C library's) and stores it in the function
 * pointer at `slot`; 0 with ENOSYS when there is none. dlsym gives an object pointer, which
 * POSIX lets a function pointer hold: copied, not cast. */
static int resolve(void* slot, const char* name) {
    /* RTLD_NEXT searches only the objects after this one in the load order. A plain lookup of the
       name could find the wrapper itself, which would then call itself without end. */
    void* found = dlsym(RTLD_NEXT, name);
    if (found == NULL) {
        /* A wrapper returns its failure value right after this, before the plan is asked, so a
           call whose real function cannot be found is neither counted nor traced. */
        errno = ENOSYS;
        return 0;
    }
    /* `slot` is the address of the wrapper's static pointer, so the result stays there for later
       calls. The copy relies on function and object pointers having the same size. */
    memcpy(slot, &found, sizeof found);
    return 1;
}

/* Looked up on a wrapper's first call. */
#define RESOLVE(real, name) ((real) != NULL || resolve(&(real), name))

/* Despite the short name, this kind also covers calls that change something without being expected
   to need disk space, such as chmod, unlink and flock. An ENOSPC plan does not count them, while
   an EIO plan does. */
#define READS FAULT_TOUCHES_FILE
/* Choosing this kind for a wrapper makes its calls part of the numbering under an ENOSPC plan.
   Moving a wrapper from one kind to the other therefore shifts the number of every later call in
   such a run. */
#define SPACE FAULT_TAKES_SPACE
/* __func__ is expanded inside the wrapper, so the plan gets the name of the very function the
   program called: open64 is reported as "open64", not as "open". Names given to pause or kill a
   run must match that form. */
#define ON_FD(kind, fd) fault_descriptor_call(__func__, kind, fd)
/* The input descriptor goes first whatever the order of the wrapped call. sendfile takes the
   output first, so its wrapper has to swap the two: sendfile(5, 4, ...) is put to the plan as
   input 4 and output 5. */
#define ON_TWO_FDS(kind, in_fd, out_fd) fault_two_descriptor_call(__func__, kind, in_fd, out_fd)
/* Only one path is passed on. For a call with two, the wrapper chooses: link and symlink give the
   new name, rename the old one, and that is the path the plan judges. */
#define ON_PATH(kind, path) fault_path_call(__func__, kind, path)
/* `flags` must hold AT_ flags, since AT_EMPTY_PATH among them changes what the call acts on.
   Wrappers whose own flags have another meaning, or which have none, pass 0. */
#define ON_AT(kind, dirfd, path, flags) fault_at_call(__func__, kind, dirfd, path, flags)
/* For calls whose arguments name no file the plan could look at: getcwd has only a buffer, msync
   only an address range, and getpwuid_r only a user id. */
#define ON_NOTHING(kind) fault_plain_call(__func__, kind)

/* A call that reports failure by returning `failure` with errno set. */
#define WRAP_RETURNING(failure, type, name, params, args, fails) \
    type name params {                                           \
        static type(*real) params;                               \
        if (!RESOLVE(real, #name)) return failure;               \
        if (fails) return failure;                               \
        return real args;                                        \
    }
/* `fails` is an expression over the names in `params`, evaluated once per call because asking the
   plan also advances its count. It comes after the lookup and before the real call, so a planned
   failure has no effect on the file system. */
#define WRAP(type, name, params, args, fails) WRAP_RETURNING(-1, type, name, params, args, fails)
/* The same order of steps for functions that return a pointer. mmap cannot use it, because it
   reports failure as MAP_FAILED, which is not NULL. */
#define WRAP_POINTER(type, name, params, args, fails) \
    WRAP_RETURNING(NULL, type, name, params, args, fails)

/* A call that returns its error number instead of setting errno. */
#define WRAP_ERROR_NUMBER(name, params, args, fails) \
    int name params {                                \
        static int(*real) params;                    \
        if (!RESOLVE(real, #name)) return ENOSYS;    \
        if (fails) return fault_error_number();      \
        return real args;                            \
    }

/* Creating a file can fail for want of an inode; opening one cannot. */
static enum fault_call_kind open_kind(int flags) {
    /* O_TMPFILE contains the bit of O_DIRECTORY, so all its bits must be compared. With O_RDONLY |
       O_DIRECTORY the masked value is not zero, yet it differs from O_TMPFILE, and the call
       rightly counts as READS; a test for a non-zero value would take it for a creation. */
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? SPACE : READS;
}

/* The mode may be fetched only when the flags promise one, since reading an argument that was not
   passed is undefined. The condition must stay the same as in open_kind. The caller does va_start
   before and va_end after. */
static mode_t mode_argument(int flags, va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

/* The mode is fetched before the plan is asked, so va_end is reached on the failing path too. The
   real function always gets a third argument; it is 0 when nothing is created, and open ignores it
   then. */
#define WRAP_OPEN(name)                                      \
    int name(const char* path, int flags, ...) {             \
        static int (*real)(const char*, int, ...);           \
        if (!RESOLVE(real, #name)) return -1;                \
        va_list arguments;                                   \
        va_start(arguments, flags);                          \
        const mode_t mode = mode_argument(flags, arguments); \
        va_end(arguments);                                   \
        if (ON_PATH(open_kind(flags), path)) return -1;      \
        return real(path, flags, mode);                      \
    }
/* The plan gets 0 in place of `flags`, because open flags and AT_ flags share bit values. On x86
   Linux O_DSYNC and AT_EMPTY_PATH are both 0x1000, so passing the open flags on would make a
   synchronous open look like a call on the descriptor itself. */
#define WRAP_OPENAT(name)                                       \
    int name(int dirfd, const char* path, int flags, ...) {     \
        static int (*real)(int, const char*, int, ...);         \
        if (!RESOLVE(real, #name)) return -1;                   \
        va_list arguments;                                      \
        va_start(arguments, flags);                             \
        const mode_t mode = mode_argument(flags, arguments);    \
        va_end(arguments);                                      \
        if (ON_AT(open_kind(flags), dirfd, path, 0)) return -1; \
        return real(dirfd, path, flags, mode);                  \
    }

/* The wrappers from here on are independent of one another, each with its own `real` pointer. The
   plain and the 64-bit name are looked up separately, so each hands over to the C library function
   of exactly its own name and types. */
WRAP_OPEN(open)
WRAP_OPEN(open64)
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)
WRAP(int, __open_2, (const char* p, int f), (p, f), ON_PATH(open_kind(f), p))
WRAP(int, __open64_2, (const char* p, int f), (p, f), ON_PATH(open_kind(f), p))
WRAP(int, __openat_2, (int d, const char* p, int f), (d, p, f), ON_AT(open_kind(f), d, p, 0))
WRAP(int, __openat64_2, (int d, const char* p, int f), (d, p, f), ON_AT(open_kind(f), d, p, 0))
WRAP(int, creat, (const char* p, mode_t m), (p, m), ON_PATH(SPACE, p))
WRAP(int, creat64, (const char* p, mode_t m), (p, m), ON_PATH(SPACE, p))
WRAP(int, mkstemp, (char* t), (t), ON_PATH(SPACE, t))
WRAP(int, mkstemp64, (char* t), (t), ON_PATH(SPACE, t))
WRAP(int, mkostemp, (char* t, int f), (t, f), ON_PATH(SPACE, t))
WRAP(int, mkostemp64, (char* t, int f), (t, f), ON_PATH(SPACE, t))
WRAP(int, mkstemps, (char* t, int s), (t, s), ON_PATH(SPACE, t))
WRAP(int, mkostemps, (char* t, int s, int f), (t, s, f), ON_PATH(SPACE, t))
WRAP_POINTER(char*, mkdtemp, (char* t), (t), ON_PATH(SPACE, t))

/* Closing releases the descriptor even when it reports an error (a delayed write error on
 * NFS, for one), so the real call is made first. */
int close(int fd) {
    static int (*real)(int);
    if (!RESOLVE(real, "close")) return -1;
    /* The plan is asked while the descriptor is still open. After the real close the number means
       nothing, or already belongs to a file that another thread has just opened. */
    const int fails = ON_FD(SPACE, fd);
    const int result = real(fd);
    if (!fails) return result;
    /* The error is set again because the real close ran after the plan had set errno and may have
       changed it. The result of that close is dropped: the planned error wins even if the real one
       failed differently. */
    errno = fault_error_number();
    return -1;
}

int closedir(DIR* directory) {
    static int (*real)(DIR*);
    if (!RESOLVE(real, "closedir")) return -1;
    /* dirfd must be called before closedir, which frees the stream it reads from. This close is of
       the READS kind, unlike close itself, so an ENOSPC plan does not count it. */
    const int fails = ON_FD(READS, dirfd(directory));
    const int result = real(directory);
    if (!fails) return result;
    /* As in close, errno is written last so that the real call cannot replace the planned error,
       and the stream is gone even though the caller sees a failure. */
    errno = fault_error_number();
    return -1;
}

/* A planned failure of a read leaves both the caller's buffer and the file offset as they were,
   since the real function is not reached. A short read or an end of file is never made up: the
   plan only chooses between an error and the real result. */
WRAP(ssize_t, read, (int d, void* b, size_t n), (d, b, n), ON_FD(READS, d))
WRAP(ssize_t, __read_chk, (int d, void* b, size_t n, size_t s), (d, b, n, s), ON_FD(READS, d))
WRAP(ssize_t, pread, (int d, void* b, size_t n, off_t o), (d, b, n, o), ON_FD(READS, d))
WRAP(ssize_t, pread64, (int d, void* b, size_t n, off64_t o), (d, b, n, o), ON_FD(READS, d))
WRAP(ssize_t, __pread_chk, (int d, void* b, size_t n, off_t o, size_t s), (d, b, n, o, s),
     ON_FD(READS, d))
WRAP(ssize_t, __pread64_chk, (int d, void* b, size_t n, off64_t o, size_t s), (d, b, n, o, s),
     ON_FD(READS, d))
WRAP(ssize_t, readv, (int d, const struct iovec* v, int c), (d, v, c), ON_FD(READS, d))
WRAP(ssize_t, preadv, (int d, const struct iovec* v, int c, off_t o), (d, v, c, o), ON_FD(READS, d))
WRAP(ssize_t, preadv64, (int d, const struct iovec* v, int c, off64_t o), (d, v, c, o),
     ON_FD(READS, d))
WRAP(ssize_t, preadv2, (int d, const struct iovec* v, int c, off_t o, int f), (d, v, c, o, f),
     ON_FD(READS, d))

WRAP(ssize_t, write, (int d, const void* b, size_t n), (d, b, n), ON_FD(SPACE, d))
WRAP(ssize_t, pwrite, (int d, const void* b, size_t n, off_t o), (d, b, n, o), ON_FD(SPACE, d))
WRAP(ssize_t, pwrite64, (int d, const void* b, size_t n, off64_t o), (d, b, n, o), ON_FD(SPACE, d))
WRAP(ssize_t, writev, (int d, const struct iovec* v, int c), (d, v, c), ON_FD(SPACE, d))
WRAP(ssize_t, pwritev, (int d, const struct iovec* v, int c, off_t o), (d, v, c, o),
     ON_FD(SPACE, d))
WRAP(ssize_t, pwritev64, (int d, const struct iovec* v, int c, off64_t o), (d, v, c, o),
     ON_FD(SPACE, d))
WRAP(ssize_t, pwritev2, (int d, const struct iovec* v, int c, off_t o, int f), (d, v, c, o, f),
     ON_FD(SPACE, d))
WRAP(ssize_t, copy_file_range, (int i, off64_t* io, int o, off64_t* oo, size_t n, unsigned f),
     (i, io, o, oo, n, f), ON_TWO_FDS(SPACE, i, o))
WRAP(ssize_t, sendfile, (int o, int i, off_t* io, size_t n), (o, i, io, n), ON_TWO_FDS(SPACE, i, o))
WRAP(ssize_t, sendfile64, (int o, int i, off64_t* io, size_t n), (o, i, io, n),
     ON_TWO_FDS(SPACE, i, o))
WRAP(ssize_t, splice, (int i, off64_t* io, int o, off64_t* oo, size_t n, unsigned f),
     (i, io, o, oo, n, f), ON_TWO_FDS(SPACE, i, o))

WRAP(off_t, lseek, (int d, off_t o, int w), (d, o, w), ON_FD(READS, d))
WRAP(off64_t, lseek64, (int d, off64_t o, int w), (d, o, w), ON_FD(READS, d))
WRAP(int, ftruncate, (int d, off_t l), (d, l), ON_FD(SPACE, d))
WRAP(int, ftruncate64, (int d, off64_t l), (d, l), ON_FD(SPACE, d))
WRAP(int, truncate, (const char* p, off_t l), (p, l), ON_PATH(SPACE, p))
WRAP(int, truncate64, (const char* p, off64_t l), (p, l), ON_PATH(SPACE, p))
WRAP(int, fallocate, (int d, int m, off_t o, off_t l), (d, m, o, l), ON_FD(SPACE, d))
WRAP(int, fallocate64, (int d, int m, off64_t o, off64_t l), (d, m, o, l), ON_FD(SPACE, d))
WRAP_ERROR_NUMBER(posix_fallocate, (int d, off_t o, off_t l), (d, o, l), ON_FD(SPACE, d))
WRAP_ERROR_NUMBER(posix_fallocate64, (int d, off64_t o, off64_t l), (d, o, l), ON_FD(SPACE, d))
WRAP_ERROR_NUMBER(posix_fadvise, (int d, off_t o, off_t l, int a), (d, o, l, a), ON_FD(READS, d))
WRAP_ERROR_NUMBER(posix_fadvise64, (int d, off64_t o, off64_t l, int a), (d, o, l, a),
                  ON_FD(READS, d))
WRAP(int, fsync, (int d), (d), ON_FD(SPACE, d))
WRAP(int, fdatasync, (int d), (d), ON_FD(SPACE, d))
WRAP(int, syncfs, (int d), (d), ON_FD(SPACE, d))
WRAP(int, sync_file_range, (int d, off64_t o, off64_t n, unsigned f), (d, o, n, f), ON_FD(SPACE, d))

WRAP(int, fstat, (int d, struct stat* s), (d, s), ON_FD(READS, d))
WRAP(int, fstat64, (int d, struct stat64* s), (d, s), ON_FD(READS, d))
/* The thread sanitizer's fstat hands over to these older entry points, which no program
 * binds to itself: traced as the fstat the program made. */
int __fxstat(int version, int d, struct stat* s) {
    static int (*real)(int, int, struct stat*);
    if (!RESOLVE(real, "__fxstat")) return -1;
    /* The name is written out because __func__ would give "__fxstat". A pause or kill set for
       "fstat" therefore works whichever of the two entry points is reached. */
    if (fault_descriptor_call("fstat", READS, d)) return -1;
    /* `version` tells the C library which layout of struct stat the caller uses, so it has to be
       passed on untouched. */
    return real(version, d, s);
}
int __fxstat64(int version, int d, struct stat64* s) {
    static int (*real)(int, int, struct stat64*);
    if (!RESOLVE(real, "__fxstat64")) return -1;
    /* Kept apart from "fstat", as the wrappers of the two newer functions are, so that the trace
       shows which of the two names was used. */
    if (fault_descriptor_call("fstat64", READS, d)) return -1;
    return real(version, d, s);
}
/* In this group the "at" forms hand their flags to the plan. fstatat(7, "", &s, AT_EMPTY_PATH) is
   thus judged as a call on descriptor 7, while the same call with a path is judged by the path.
   statx has its flags before the mask, so its parameters are not in the order of fstatat. */
WRAP(int, stat, (const char* p, struct stat* s), (p, s), ON_PATH(READS, p))
WRAP(int, stat64, (const char* p, struct stat64* s), (p, s), ON_PATH(READS, p))
WRAP(int, lstat, (const char* p, struct stat* s), (p, s), ON_PATH(READS, p))
WRAP(int, lstat64, (const char* p, struct stat64* s), (p, s), ON_PATH(READS, p))
WRAP(int, fstatat, (int d, const char* p, struct stat* s, int f), (d, p, s, f),
     ON_AT(READS, d, p, f))
WRAP(int, fstatat64, (int d, const char* p, struct stat64* s, int f), (d, p, s, f),
     ON_AT(READS, d, p, f))
WRAP(int, statx, (int d, const char* p, int f, unsigned m, struct statx* s), (d, p, f, m, s),
     ON_AT(READS, d, p, f))
WRAP(int, fstatfs, (int d, struct statfs* s), (d, s), ON_FD(READS, d))
WRAP(int, statfs, (const char* p, struct statfs* s), (p, s), ON_PATH(READS, p))
WRAP(int, fstatvfs, (int d, struct statvfs* s), (d, s), ON_FD(READS, d))
WRAP(int, statvfs, (const char* p, struct statvfs* s), (p, s), ON_PATH(READS, p))
WRAP(int, access, (const char* p, int m), (p, m), ON_PATH(READS, p))
WRAP(int, euidaccess, (const char* p, int m), (p, m), ON_PATH(READS, p))
WRAP(int, eaccess, (const char* p, int m), (p, m), ON_PATH(READS, p))
WRAP(int, faccessat, (int d, const char* p, int m, int f), (d, p, m, f), ON_AT(READS, d, p, f))

WRAP(int, fchown, (int d, uid_t u, gid_t g), (d, u, g), ON_FD(READS, d))
WRAP(int, chown, (const char* p, uid_t u, gid_t g), (p, u, g), ON_PATH(READS, p))
WRAP(int, lchown, (const char* p, uid_t u, gid_t g), (p, u, g), ON_PATH(READS, p))
WRAP(int, fchownat, (int d, const char* p, uid_t u, gid_t g, int f), (d, p, u, g, f),
     ON_AT(READS, d, p, f))
WRAP(int, fchmod, (int d, mode_t m), (d, m), ON_FD(READS, d))
WRAP(int, chmod, (const char* p, mode_t m), (p, m), ON_PATH(READS, p))
WRAP(int, fchmodat, (int d, const char* p, mode_t m, int f), (d, p, m, f), ON_AT(READS, d, p, 0))
WRAP(int, futimens, (int d, const struct timespec t[2]), (d, t), ON_FD(READS, d))
WRAP(int, utimensat, (int d, const char* p, const struct timespec t[2], int f), (d, p, t, f),
     ON_AT(READS, d, p, 0))
WRAP(int, utimes, (const char* p, const struct timeval t[2]), (p, t), ON_PATH(READS, p))
WRAP(int, utime, (const char* p, const struct utimbuf* t), (p, t), ON_PATH(READS, p))

WRAP(int, link, (const char* o, const char* n), (o, n), ON_PATH(SPACE, n))
WRAP(int, linkat, (int od, const char* o, int nd, const char* n, int f), (od, o, nd, n, f),
     ON_AT(SPACE, od, o, f))
WRAP(int, symlink, (const char* t, const char* n), (t, n), ON_PATH(SPACE, n))
WRAP(int, symlinkat, (const char* t, int d, const char* n), (t, d, n), ON_PATH(SPACE, n))
WRAP(ssize_t, readlink, (const char* p, char* b, size_t n), (p, b, n), ON_PATH(READS, p))
WRAP(ssize_t, readlinkat, (int d, const char* p, char* b, size_t n), (d, p, b, n),
     ON_AT(READS, d, p, 0))
WRAP(ssize_t, __readlink_chk, (const char* p, char* b, size_t n, size_t s), (p, b, n, s),
     ON_PATH(READS, p))
WRAP(ssize_t, __readlinkat_chk, (int d, const char* p, char* b, size_t n, size_t s),
     (d, p, b, n, s), ON_AT(READS, d, p, 0))
WRAP(int, rename, (const char* o, const char* n), (o, n), ON_PATH(SPACE, o))
WRAP(int, renameat, (int od, const char* o, int nd, const char* n), (od, o, nd, n),
     ON_PATH(SPACE, o))
WRAP(int, renameat2, (int od, const char* o, int nd, const char* n, unsigned f), (od, o, nd, n, f),
     ON_PATH(SPACE, o))
WRAP(int, unlink, (const char* p), (p), ON_PATH(READS, p))
WRAP(int, unlinkat, (int d, const char* p, int f), (d, p, f), ON_PATH(READS, p))
WRAP(int, rmdir, (const char* p), (p), ON_PATH(READS, p))
WRAP(int, remove, (const char* p), (p), ON_PATH(READS, p))
WRAP(int, mkdir, (const char* p, mode_t m), (p, m), ON_PATH(SPACE, p))
WRAP(int, mkdirat, (int d, const char* p, mode_t m), (d, p, m), ON_PATH(SPACE, p))
WRAP(int, mknod, (const char* p, mode_t m, dev_t v), (p, m, v), ON_PATH(SPACE, p))
WRAP(int, mknodat, (int d, const char* p, mode_t m, dev_t v), (d, p, m, v), ON_PATH(SPACE, p))
WRAP(int, mkfifo, (const char* p, mode_t m), (p, m), ON_PATH(SPACE, p))
WRAP(int, mkfifoat, (int d, const char* p, mode_t m), (d, p, m), ON_PATH(SPACE, p))
WRAP(int, chdir, (const char* p), (p), ON_PATH(READS, p))
WRAP(int, fchdir, (int d), (d), ON_FD(READS, d))

WRAP_POINTER(char*, getcwd, (char* b, size_t n), (b, n), ON_NOTHING(READS))
WRAP_POINTER(char*, __getcwd_chk, (char* b, size_t n, size_t s), (b, n, s), ON_NOTHING(READS))
/* Reads the user database (a file, or whatever the name service uses). */
WRAP_ERROR_NUMBER(getpwuid_r, (uid_t u, struct passwd* e, char* b, size_t n, struct passwd** r),
                  (u, e, b, n, r), ON_NOTHING(READS))
WRAP_POINTER(char*, get_current_dir_name, (void), (), ON_NOTHING(READS))
WRAP_POINTER(char*, realpath, (const char* p, char* r), (p, r), ON_PATH(READS, p))
WRAP_POINTER(char*, __realpath_chk, (const char* p, char* r, size_t s), (p, r, s),
             ON_PATH(READS, p))
WRAP_POINTER(char*, canonicalize_file_name, (const char* p), (p), ON_PATH(READS, p))

WRAP_POINTER(DIR*, opendir, (const char* p), (p), ON_PATH(READS, p))
WRAP_POINTER(DIR*, fdopendir, (int d), (d), ON_FD(READS, d))
/* An entry read, with its type hidden when the plan says so, as file systems that do not keep
 * types give it (DT_UNKNOWN): the reader must look the entry up. */
#define WRAP_READDIR(type, name)                          \
    type* name(DIR* directory) {                          \
        static type* (*real)(DIR*);                       \
        if (!RESOLVE(real, #name)) return NULL;           \
        if (ON_FD(READS, dirfd(directory))) return NULL;  \
        type* const entry = real(directory);              \
        if (entry != NULL && fault_hides_entry_types()) { \
            entry->d_type = DT_UNKNOWN;                   \
        }                                                 \
        return entry;                                     \
    }
WRAP_READDIR(struct dirent, readdir)
WRAP_READDIR(struct dirent64, readdir64)
/* The same for the records of a whole buffer read at once. */
ssize_t getdents64(int fd, void* buffer, size_t length) {
    static ssize_t (*real)(int, void*, size_t);
    if (!RESOLVE(real, "getdents64")) return -1;
    /* One count for the whole buffer, however many entries it brings. readdir is counted once per
       entry instead, so the two ways of listing a directory give different numbers. */
    if (ON_FD(READS, fd)) return -1;
    const ssize_t got = real(fd, buffer, length);
    /* The result is a number of bytes: 0 is the end of the directory and -1 an error. In both
       cases the buffer holds no records to walk through. */
    if (got > 0 && fault_hides_entry_types()) {
        for (ssize_t at = 0; at < got;) {
            struct dirent64* const entry = (struct dirent64*)((char*)buffer + at);
            entry->d_type = DT_UNKNOWN;
            /* Records differ in length with their names, so each one tells where the next begins.
               With two records of 24 and 32 bytes, `at` goes from 0 to 24 to 56, which equals
               `got` and ends the loop. */
            at += entry->d_reclen;
        }
    }
    return got;
}

/* The plan is asked before the lock is tried, so a planned failure leaves no lock taken or
   released. A run held at this call is held without the lock it is about to request. */
WRAP(int, flock, (int d, int o), (d, o), ON_FD(READS, d))
WRAP(int, lockf, (int d, int c, off_t l), (d, c, l), ON_FD(READS, d))
WRAP(int, lockf64, (int d, int c, off64_t l), (d, c, l), ON_FD(READS, d))

/* The third argument is an int or a pointer, passed on the way the C library itself does. */
#define WRAP_FCNTL(name)                           \
    int name(int fd, int command, ...) {           \
        static int (*real)(int, int, ...);         \
        if (!RESOLVE(real, #name)) return -1;      \
        va_list arguments;                         \
        va_start(arguments, command);              \
        void* argument = va_arg(arguments, void*); \
        va_end(arguments);                         \
        if (ON_FD(READS, fd)) return -1;           \
        return real(fd, command, argument);        \
    }
WRAP_FCNTL(fcntl)
WRAP_FCNTL(fcntl64)

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    if (!RESOLVE(real, "ioctl")) return -1;
    va_list arguments;
    va_start(arguments, request);
    /* Fetched as a pointer, the widest type a request takes, so that an address arrives whole; an
       int passed here goes through in the same place. The wrapper does not need to know which
       requests take which. */
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    /* A planned failure comes before the request is made, so the device or file keeps its state.
       Requests on a terminal reach the plan as well, which leaves them out of the count. */
    if (ON_FD(READS, fd)) return -1;
    return real(fd, request, argument);
}

/* Only mappings of a file count; anonymous memory is not a file-system call. */
WRAP_RETURNING(MAP_FAILED, void*, mmap, (void* a, size_t n, int p, int f, int d, off_t o),
               (a, n, p, f, d, o), !(f & MAP_ANONYMOUS) && ON_FD(READS, d))
WRAP_RETURNING(MAP_FAILED, void*, mmap64, (void* a, size_t n, int p, int f, int d, off64_t o),
               (a, n, p, f, d, o), !(f & MAP_ANONYMOUS) && ON_FD(READS, d))
WRAP(int, msync, (void* a, size_t n, int f), (a, n, f), ON_NOTHING(SPACE))

WRAP(ssize_t, getxattr, (const char* p, const char* k, void* v, size_t n), (p, k, v, n),
     ON_PATH(READS, p))
WRAP(ssize_t, lgetxattr, (const char* p, const char* k, void* v, size_t n), (p, k, v, n),
     ON_PATH(READS, p))
WRAP(ssize_t, fgetxattr, (int d, const char* k, void* v, size_t n), (d, k, v, n), ON_FD(READS, d))
WRAP(int, setxattr, (const char* p, const char* k, const void* v, size_t n, int f), (p, k, v, n, f),
     ON_PATH(SPACE, p))
WRAP(int, lsetxattr, (const char* p, const char* k, const void* v, size_t n, int f),
     (p, k, v, n, f), ON_PATH(SPACE, p))
WRAP(int, fsetxattr, (int d, const char* k, const void* v, size_t n, int f), (d, k, v, n, f),
     ON_FD(SPACE, d))
WRAP(ssize_t, listxattr, (const char* p, char* l, size_t n), (p, l, n), ON_PATH(READS, p))
WRAP(ssize_t, llistxattr, (const char* p, char* l, size_t n), (p, l, n), ON_PATH(READS, p))
WRAP(ssize_t, flistxattr, (int d, char* l, size_t n), (d, l, n), ON_FD(READS, d))
WRAP(int, removexattr, (const char* p, const char* k), (p, k), ON_PATH(READS, p))
WRAP(int, lremovexattr, (const char* p, const char* k), (p, k), ON_PATH(READS, p))
WRAP(int, fremovexattr, (int d, const char* k), (d, k), ON_FD(READS, d))
