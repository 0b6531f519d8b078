/* Preloaded into a program under test to make chosen file calls fail. The
 * environment entry TRAVIN_FAULTS holds rules separated by ';', each
 * CALL:PATTERN:WHEN:ACTION:
 *   CALL     write, fsync, rename, link or unlink (renameat, linkat and
 *            unlinkat count as these)
 *   PATTERN  a shell pattern matched against the call's path: the file of the
 *            descriptor for write and fsync (a folder's for a folder), "OLD>NEW"
 *            for rename and link; a name relative to a folder's descriptor is
 *            taken in that folder
 *   WHEN     N (the Nth matching call) or N+ (that one and every later one);
 *            a leading @ counts only the calls made after a rule has failed one
 *   ACTION   an errno name (ENOSPC, EIO, EPERM, EXDEV) that the call fails
 *            with, or KILL (the process is killed by SIGKILL before the call)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct Rule {
    char call[16];
    char pattern[512];
    int nth;
    int onward;
    int afterFault;
    int error; /* 0 for KILL */
    atomic_int count;
};

#define MAX_RULES 16
static struct Rule g_rules[MAX_RULES];
static int g_ruleCount;
static atomic_int g_faulted;
static pthread_once_t g_parsed = PTHREAD_ONCE_INIT;

static int ErrorNamed(const char* name) {
    static const struct {
        const char* name;
        int code;
    } kErrors[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EPERM", EPERM}, {"EXDEV", EXDEV}};
    for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
        if (strcmp(name, kErrors[i].name) == 0) {
            return kErrors[i].code;
        }
    }
    return -1;
}

static void Parse(void) {
    const char* rules = getenv("TRAVIN_FAULTS");
    if (rules == NULL) {
        return;
    }
    static char copy[8192];
    snprintf(copy, sizeof copy, "%s", rules);
    char* outer = NULL;
    for (char* text = strtok_r(copy, ";", &outer); text != NULL && g_ruleCount < MAX_RULES;
         text = strtok_r(NULL, ";", &outer)) {
        char* inner = NULL;
        const char* call = strtok_r(text, ":", &inner);
        const char* pattern = strtok_r(NULL, ":", &inner);
        const char* when = strtok_r(NULL, ":", &inner);
        const char* action = strtok_r(NULL, ":", &inner);
        if (call == NULL || pattern == NULL || when == NULL || action == NULL) {
            continue;
        }
        struct Rule* rule = &g_rules[g_ruleCount];
        snprintf(rule->call, sizeof rule->call, "%s", call);
        snprintf(rule->pattern, sizeof rule->pattern, "%s", pattern);
        rule->afterFault = when[0] == '@';
        rule->nth = atoi(when + (rule->afterFault ? 1 : 0));
        rule->onward = strchr(when, '+') != NULL;
        rule->error = strcmp(action, "KILL") == 0 ? 0 : ErrorNamed(action);
        if (rule->error >= 0) {
            ++g_ruleCount;
        }
    }
}

static int HasRulesFor(const char* call) {
    pthread_once(&g_parsed, Parse);
    for (int i = 0; i < g_ruleCount; ++i) {
        if (strcmp(g_rules[i].call, call) == 0) {
            return 1;
        }
    }
    return 0;
}

/* The errno that the call fails with, or 0 to let it run. */
static int Decide(const char* call, const char* subject) {
    for (int i = 0; i < g_ruleCount; ++i) {
        struct Rule* rule = &g_rules[i];
        if (strcmp(rule->call, call) != 0 || fnmatch(rule->pattern, subject, 0) != 0 ||
            (rule->afterFault && !atomic_load(&g_faulted))) {
            continue;
        }
        const int n = atomic_fetch_add(&rule->count, 1) + 1;
        if (rule->onward ? n >= rule->nth : n == rule->nth) {
            if (rule->error == 0) {
                raise(SIGKILL);
            }
            atomic_store(&g_faulted, 1);
            return rule->error;
        }
    }
    return 0;
}

static int DecideForDescriptor(const char* call, int fd) {
    if (!HasRulesFor(call)) {
        return 0;
    }
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) {
        return 0;
    }
    path[length] = 0;
    return Decide(call, path);
}

/* The path of name relative to the folder descriptor dirfd, in path. */
static void PathAt(int dirfd, const char* name, char* path, size_t size) {
    if (name[0] == '/' || dirfd == AT_FDCWD) {
        snprintf(path, size, "%s", name);
        return;
    }
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t length = readlink(link, path, size > 1 ? size - 1 : 0);
    const size_t used = length > 0 ? (size_t)length : 0;
    path[used] = 0;
    if (used + 1 < size) {
        path[used] = '/';
        snprintf(path + used + 1, size - used - 1, "%s", name);
    }
}

static int DecideForPairAt(const char* call, int fromFolder, const char* from, int toFolder,
                           const char* to) {
    if (!HasRulesFor(call)) {
        return 0;
    }
    char fromPath[4096];
    char toPath[4096];
    char subject[8192];
    PathAt(fromFolder, from, fromPath, sizeof fromPath);
    PathAt(toFolder, to, toPath, sizeof toPath);
    snprintf(subject, sizeof subject, "%s>%s", fromPath, toPath);
    return Decide(call, subject);
}

static int DecideForPair(const char* call, const char* from, const char* to) {
    if (!HasRulesFor(call)) {
        return 0;
    }
    char subject[8192];
    snprintf(subject, sizeof subject, "%s>%s", from, to);
    return Decide(call, subject);
}

#define NEXT(type, name) ((type)dlsym(RTLD_NEXT, name))

ssize_t write(int fd, const void* bytes, size_t count) {
    const int error = DecideForDescriptor("write", fd);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(ssize_t(*)(int, const void*, size_t), "write")(fd, bytes, count);
}

int fsync(int fd) {
    const int error = DecideForDescriptor("fsync", fd);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(int), "fsync")(fd);
}

int rename(const char* from, const char* to) {
    const int error = DecideForPair("rename", from, to);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(const char*, const char*), "rename")(from, to);
}

int link(const char* from, const char* to) {
    const int error = DecideForPair("link", from, to);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(const char*, const char*), "link")(from, to);
}

int unlink(const char* path) {
    const int error = HasRulesFor("unlink") ? Decide("unlink", path) : 0;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(const char*), "unlink")(path);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    const int error = DecideForPairAt("rename", fromFolder, from, toFolder, to);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(int, const char*, int, const char*), "renameat")(fromFolder, from, toFolder,
                                                                         to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    const int error = DecideForPairAt("link", fromFolder, from, toFolder, to);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(int, const char*, int, const char*, int), "linkat")(fromFolder, from,
                                                                            toFolder, to, flags);
}

int unlinkat(int folder, const char* name, int flags) {
    int error = 0;
    if (HasRulesFor("unlink")) {
        char path[4096];
        PathAt(folder, name, path, sizeof path);
        error = Decide("unlink", path);
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(int, const char*, int), "unlinkat")(folder, name, flags);
}
