// Preloaded into the notifier by process tests: makes the opening of chosen files slow, as a
// share whose server answers late or never does, without touching the notifier's code.
//
//   CADDELOW_STALL_PATH    opens of a path that starts with this stall;
//   CADDELOW_STALL_WRITES  when set, only opens for writing do;
//   CADDELOW_STALL_MS      each such open then takes this long; without it, it waits while the
//                          file CADDELOW_STALL_GATE exists, and forever when that is not set.
//
// Each stalled open writes "[stall] holding <path>" on standard error first.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

void pause_ms(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void maybe_stall(const char *path, int flags)
{
    const char *prefix = getenv("CADDELOW_STALL_PATH");
    if (!path || !prefix || !*prefix || strncmp(path, prefix, strlen(prefix)) != 0)
        return;
    if (getenv("CADDELOW_STALL_WRITES") && (flags & O_ACCMODE) == O_RDONLY)
        return;
    char line[4200];
    const int n = snprintf(line, sizeof line, "[stall] holding %s\n", path);
    if (n > 0 && write(2, line, size_t(n < int(sizeof line) ? n : int(sizeof line) - 1)) < 0) {
    }
    const char *ms = getenv("CADDELOW_STALL_MS");
    if (ms) {
        pause_ms(atol(ms));
        return;
    }
    const char *gate = getenv("CADDELOW_STALL_GATE");
    while (!gate || access(gate, F_OK) == 0)
        pause_ms(10);
}

} // namespace

#define MODE_ARG                                                                                   \
    mode_t mode = 0;                                                                               \
    if (flags & (O_CREAT | __O_TMPFILE)) {                                                         \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        mode = mode_t(va_arg(args, int));                                                          \
        va_end(args);                                                                              \
    }

extern "C" {

int open(const char *path, int flags, ...)
{
    MODE_ARG
    static int (*real)(const char *, int, ...);
    if (!real)
        real = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_NEXT, "open"));
    maybe_stall(path, flags);
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    MODE_ARG
    static int (*real)(const char *, int, ...);
    if (!real)
        real = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_NEXT, "open64"));
    maybe_stall(path, flags);
    return real(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    MODE_ARG
    static int (*real)(int, const char *, int, ...);
    if (!real)
        real = reinterpret_cast<int (*)(int, const char *, int, ...)>(dlsym(RTLD_NEXT, "openat"));
    maybe_stall(path, flags);
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    MODE_ARG
    static int (*real)(int, const char *, int, ...);
    if (!real)
        real = reinterpret_cast<int (*)(int, const char *, int, ...)>(dlsym(RTLD_NEXT, "openat64"));
    maybe_stall(path, flags);
    return real(dir, path, flags, mode);
}

} // extern "C"
