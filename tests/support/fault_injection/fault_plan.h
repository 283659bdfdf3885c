#ifndef MCIDWEX_FAULT_PLAN_H
#define MCIDWEX_FAULT_PLAN_H

/* Decides, for each file-system call the program makes, whether it is the one that fails, and
 * writes each counted call to a trace. Set by the environment when the library is loaded:
 *   MCIDWEX_FAULT_AT=N        the N-th counted call fails (counting from 1); none when unset or 0
 *   MCIDWEX_FAULT_ERROR=NAME  EIO (the default: every call counts), ENOSPC (only calls that
 *                             can need space on the disk count: writes, creating or renaming
 *                             an entry, extending, syncing, closing) or EEXIST (only link
 *                             and linkat count)
 *   MCIDWEX_FAULT_PAUSE_AT=N  before the N-th counted call the program writes its process id
 *                             into the FIFO MCIDWEX_FAULT_PAUSED and waits for a byte from the FIFO
 *                             MCIDWEX_FAULT_RESUME: a test changes files meanwhile
 *   MCIDWEX_FAULT_PAUSE_ON=NAME  the same before the first call of that name (such as fchown),
 *                             counted or not in the plan's number, in whichever process of
 *                             the run (a wrapper's too) makes it first
 *   MCIDWEX_FAULT_KILL_ON=NAME   the process is killed by SIGKILL right before its K-th call
 *   MCIDWEX_FAULT_KILL_WHEN=K    of that name (counting from 1; 1 when unset), as strace's
 *                             inject=NAME:signal=SIGKILL:when=K kills it: a power cut or the
 *                             OOM killer at the worst instant
 *   MCIDWEX_FAULT_TRACE=PATH  one line per counted call is appended: "N NAME WHAT", and
 *                             " -> EIO" (or the other error) after the one that failed,
 *                             " -> SIGKILL" after the one not made
 *   MCIDWEX_FAULT_UNKNOWN_TYPES=1  every directory entry read has the type DT_UNKNOWN, as on
 *                             a file system that keeps no types
 * Calls on descriptors 0, 1 and 2, on a terminal and on the terminal's names are not counted:
 * the transcript and the screen are not what is tested. */

enum fault_call_kind {
    FAULT_TOUCHES_FILE, /* reads or looks up */
    FAULT_TAKES_SPACE,  /* can fail for want of space */
};

/* Each returns 1 when the call must fail, with errno set to the planned error, else 0 (errno
 * kept). */
int fault_descriptor_call(const char* name, enum fault_call_kind kind, int fd);
int fault_two_descriptor_call(const char* name, enum fault_call_kind kind, int in_fd, int out_fd);
int fault_path_call(const char* name, enum fault_call_kind kind, const char* path);
/* A call relative to a directory descriptor; with AT_EMPTY_PATH and an empty path it acts on
 * the descriptor itself. */
int fault_at_call(const char* name, enum fault_call_kind kind, int dirfd, const char* path,
                  int flags);
/* A call with neither a descriptor nor a path (getcwd). */
int fault_plain_call(const char* name, enum fault_call_kind kind);

/* The planned error, for calls that report it as their result instead of in errno. */
int fault_error_number(void);

/* Whether the entries read from a directory are to give no type (DT_UNKNOWN). */
int fault_hides_entry_types(void);

#endif
