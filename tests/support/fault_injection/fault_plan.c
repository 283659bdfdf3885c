#include "fault_plan.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

/* Everything here runs inside the program's own calls: no allocation, no stdio, and the
 * library's own system calls go straight to the kernel so that they are never counted. */

static int plan_read;
static unsigned long fail_at;
static int planned_error = EIO;
static int trace_fd = -1;
static unsigned long calls_counted;
static unsigned long pause_at;
static const char* pause_name;
static int paused_once;
static const char* paused_fifo;
static const char* resume_fifo;
static const char* kill_name;
static unsigned long kill_when;
static unsigned long kill_name_calls;

/* Far above the descriptors the program opens, so that its own numbering is unchanged. */
enum { TRACE_DESCRIPTOR_FLOOR = 900 };

static unsigned long parse_count(const char* text) {
    unsigned long value = 0;
    if (text == NULL) return 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (unsigned long)(*text - '0');
    return *text == '\0' ? value : 0;
}

static void open_trace(const char* path) {
    if (path == NULL || *path == '\0') return;
    const long fd =
        syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const long high = syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, TRACE_DESCRIPTOR_FLOOR);
    if (high >= 0) {
        syscall(SYS_close, fd);
        trace_fd = (int)high;
    } else {
        trace_fd = (int)fd;
    }
}

static void read_plan(void) {
    if (plan_read) return;
    plan_read = 1;
    fail_at = parse_count(getenv("MCIDWEX_FAULT_AT"));
    const char* error = getenv("MCIDWEX_FAULT_ERROR");
    if (error != NULL && strcmp(error, "ENOSPC") == 0) planned_error = ENOSPC;
    if (error != NULL && strcmp(error, "EEXIST") == 0) planned_error = EEXIST;
    open_trace(getenv("MCIDWEX_FAULT_TRACE"));
    pause_at = parse_count(getenv("MCIDWEX_FAULT_PAUSE_AT"));
    pause_name = getenv("MCIDWEX_FAULT_PAUSE_ON");
    paused_fifo = getenv("MCIDWEX_FAULT_PAUSED");
    resume_fifo = getenv("MCIDWEX_FAULT_RESUME");
    kill_name = getenv("MCIDWEX_FAULT_KILL_ON");
    kill_when = parse_count(getenv("MCIDWEX_FAULT_KILL_WHEN"));
    if (kill_when == 0) kill_when = 1;
}

/* Before main, so the trace is open before the program numbers its descriptors; calls made
 * by other libraries' constructors before this one read the plan themselves. */
__attribute__((constructor)) static void load_plan(void) {
    read_plan();
}

static int is_terminal(int fd) {
    struct termios settings;
    return syscall(SYS_ioctl, fd, TCGETS, &settings) == 0;
}

static int countable_descriptor(int fd) {
    return fd > 2 && fd != trace_fd && !is_terminal(fd);
}

static int starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

static int countable_path(const char* path) {
    return path != NULL && !starts_with(path, "/dev/tty") && !starts_with(path, "/dev/pts/") &&
           strcmp(path, "/dev/console") != 0;
}

/* A trace line, built in a fixed buffer. */
struct line {
    char text[8192];
    size_t length;
};

static void append(struct line* line, const char* text) {
    while (*text != '\0' && line->length + 2 < sizeof line->text)
        line->text[line->length++] = *text++;
}

static void append_number(struct line* line, unsigned long value) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char reversed[24];
    for (size_t i = 0; i < count; ++i) reversed[i] = digits[count - 1 - i];
    reversed[count] = '\0';
    append(line, reversed);
}

/* "fd 4 /tmp/dir/MENU.ANS": what the descriptor is open on. */
static void append_descriptor(struct line* line, int fd) {
    append(line, "fd ");
    append_number(line, (unsigned long)fd);
    struct line link_path = {.length = 0};
    append(&link_path, "/proc/self/fd/");
    append_number(&link_path, (unsigned long)fd);
    link_path.text[link_path.length] = '\0';
    char target[4096];
    const long length =
        syscall(SYS_readlinkat, AT_FDCWD, link_path.text, target, sizeof target - 1);
    if (length <= 0) return;
    target[length] = '\0';
    append(line, " ");
    append(line, target);
}

static void write_trace(const struct line* line) {
    if (trace_fd < 0) return;
    syscall(SYS_write, trace_fd, line->text, line->length);
}

/* Before the call to pause at (the only one a process pauses at): tells the test (its process id,
 * in digits, into one FIFO) and waits until it says to go on (a byte from the other). */
static void pause_here(void) {
    if (paused_fifo == NULL || resume_fifo == NULL) return;
    const long paused = syscall(SYS_openat, AT_FDCWD, paused_fifo, O_WRONLY | O_CLOEXEC);
    if (paused < 0) return;
    char digits[24];
    size_t count = 0;
    for (unsigned long pid = (unsigned long)syscall(SYS_getpid); count == 0 || pid != 0;
         pid /= 10) {
        digits[count++] = (char)('0' + pid % 10);
    }
    char pid_text[24];
    for (size_t i = 0; i < count; ++i) pid_text[i] = digits[count - 1 - i];
    syscall(SYS_write, paused, pid_text, count);
    syscall(SYS_close, paused);
    const long resume = syscall(SYS_openat, AT_FDCWD, resume_fifo, O_RDONLY | O_CLOEXEC);
    if (resume < 0) return;
    char byte;
    syscall(SYS_read, resume, &byte, 1);
    syscall(SYS_close, resume);
}

static const char* error_name(void) {
    if (planned_error == ENOSPC) return " -> ENOSPC";
    if (planned_error == EEXIST) return " -> EEXIST";
    return " -> EIO";
}

/* Counts one call; says whether it is the one to fail. `fd` is described when `path` is
 * NULL. */
static int count_call(const char* name, enum fault_call_kind kind, int fd, const char* path) {
    read_plan();
    if (planned_error == ENOSPC && kind != FAULT_TAKES_SPACE) return 0;
    if (planned_error == EEXIST && !starts_with(name, "link")) return 0;
    const unsigned long number = __atomic_add_fetch(&calls_counted, 1, __ATOMIC_SEQ_CST);
    const int pauses_on_name = pause_name != NULL && strcmp(name, pause_name) == 0;
    if ((number == pause_at || pauses_on_name) && !paused_once) {
        paused_once = 1;
        pause_here();
    }
    const int fails = number == fail_at;
    const int kills = kill_name != NULL && strcmp(name, kill_name) == 0 &&
                      __atomic_add_fetch(&kill_name_calls, 1, __ATOMIC_SEQ_CST) == kill_when;
    struct line line = {.length = 0};
    append_number(&line, number);
    append(&line, " ");
    append(&line, name);
    append(&line, " ");
    if (path != NULL) {
        append(&line, path);
    } else {
        append_descriptor(&line, fd);
    }
    if (fails) append(&line, error_name());
    if (kills) append(&line, " -> SIGKILL");
    line.text[line.length++] = '\n';
    write_trace(&line);
    /* The whole process, every thread, before the call is made. */
    if (kills) syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
    return fails;
}

/* Keeps the caller's errno unless the call fails. */
static int decide(const char* name, enum fault_call_kind kind, int fd, const char* path) {
    const int saved = errno;
    const int fails = count_call(name, kind, fd, path);
    errno = fails ? planned_error : saved;
    return fails;
}

int fault_descriptor_call(const char* name, enum fault_call_kind kind, int fd) {
    const int saved = errno;
    const int countable = countable_descriptor(fd);
    errno = saved;
    return countable && decide(name, kind, fd, NULL);
}

int fault_two_descriptor_call(const char* name, enum fault_call_kind kind, int in_fd, int out_fd) {
    const int saved = errno;
    const int fd = countable_descriptor(out_fd) ? out_fd : countable_descriptor(in_fd) ? in_fd : -1;
    errno = saved;
    return fd >= 0 && decide(name, kind, fd, NULL);
}

int fault_path_call(const char* name, enum fault_call_kind kind, const char* path) {
    return countable_path(path) && decide(name, kind, -1, path);
}

int fault_at_call(const char* name, enum fault_call_kind kind, int dirfd, const char* path,
                  int flags) {
    if ((flags & AT_EMPTY_PATH) && path != NULL && *path == '\0') {
        return fault_descriptor_call(name, kind, dirfd);
    }
    return fault_path_call(name, kind, path);
}

int fault_plain_call(const char* name, enum fault_call_kind kind) {
    return decide(name, kind, -1, "");
}

int fault_error_number(void) {
    read_plan();
    return planned_error;
}

int fault_hides_entry_types(void) {
    static int hides = -1;
    if (hides < 0) hides = getenv("MCIDWEX_FAULT_UNKNOWN_TYPES") != NULL;
    return hides;
}
