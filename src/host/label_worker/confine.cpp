// SPDX-License-Identifier: GPL-3.0-or-later
#include "label_worker/confine.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Locks down the calling process in a fixed sequence of steps. confineWorker() closes inherited
// descriptors, ties the process to its parent, gives up new privileges, then applies Landlock
// where the kernel offers it and finally loads a seccomp filter. The first step that fails ends
// the sequence with its error text in the result, while the steps before it stay in force.
// Landlock works from a list of readable paths, given by the caller or derived from the
// environment by readablePaths(); the filter sees system call numbers and plain argument values.
extern char** environ;

namespace {

// The kernel's file system limit, as far as this code knows it: the access rights and the
// attribute structure of its later versions, which the installed header may not describe.
namespace landlock {
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
// Bits 0 to 12, so 8191. kReadFile (4) and kReadDir (8) lie within it, as they must: a rule may
// grant only rights that the ruleset handles.
constexpr std::uint64_t kVersion1 = (1ULL << 13) - 1;  // execute … make symbolic link
constexpr std::uint64_t kRefer = 1ULL << 13;           // version 2
constexpr std::uint64_t kTruncate = 1ULL << 14;        // version 3
constexpr std::uint64_t kIoctlDevice = 1ULL << 15;     // version 5
constexpr std::uint64_t kTcpBindConnect = 3;           // version 4: bind, connect
constexpr std::uint64_t kScopes = 3;                   // version 6: abstract Unix sockets, signals

// Order and width of the fields follow the kernel's own structure, which grew at its end: 8 bytes,
// then 16, then 24. New fields can only be appended.
struct RulesetAttributes {
    std::uint64_t handledFs = 0;
    std::uint64_t handledNet = 0;
    std::uint64_t scoped = 0;
};

int version() {
    const long abi =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    // The query fails with a negative result when the kernel lacks Landlock or has it disabled;
    // both become 0, which confineWorker() takes as "no file system limit".
    return abi > 0 ? int(abi) : 0;
}

// Everything the kernel's version `abi` can refuse on files, the network and signals is refused
// but reading below `readable`; returns an error text, empty on success.
std::string restrict(int abi, const std::vector<std::string>& readable) {
    RulesetAttributes attributes;
    // A right that a kernel does not know makes it reject the whole ruleset, so rights are added
    // version by version.
    attributes.handledFs = kVersion1;
    if (abi >= 2) {
        attributes.handledFs |= kRefer;
    }
    if (abi >= 3) {
        attributes.handledFs |= kTruncate;
    }
    if (abi >= 5) {
        attributes.handledFs |= kIoctlDevice;
    }
    // The size passed covers just the fields the version knows: 8 bytes below version 4, 16 for
    // versions 4 and 5, 24 from version 6.
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 4) {
        attributes.handledNet = kTcpBindConnect;
        size = 2 * sizeof(std::uint64_t);
    }
    if (abi >= 6) {
        attributes.scoped = kScopes;
        size = sizeof attributes;
    }
    // What is handled here is refused unless a rule grants it. The rules below grant reading
    // alone, and none concerns the network, so TCP bind and connect have no exception.
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0U));
    if (ruleset < 0) {
        return std::string("landlock_create_ruleset: ") + std::strerror(errno);
    }
    for (const std::string& path : readable) {
        // O_PATH is enough to name the place for a rule and needs no read permission on it.
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        // A path that cannot be opened gets no rule: it stays unreadable, and the others still
        // count.
        if (fd < 0) {
            continue;
        }
        struct stat status {};
        landlock_path_beneath_attr rule{};
        rule.parent_fd = fd;
        rule.allowed_access = kReadFile;
        // The right to list a folder is added for folders only, because the kernel rejects a rule
        // that gives it to a plain file. That would fail the confinement for a path such as
        // ~/.fonts.conf.
        if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            rule.allowed_access |= kReadDir;
        }
        const long added =
            ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0U);
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (added != 0) {
            ::close(ruleset);
            return "landlock_add_rule " + path + ": " + std::strerror(error);
        }
    }
    // The kernel accepts this from an unprivileged process only once no_new_privs is set, which
    // confineWorker() does beforehand. The limit outlives the ruleset's descriptor, so that is
    // closed on either outcome.
    const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0U);
    const int error = errno;
    ::close(ruleset);
    if (restricted != 0) {
        return std::string("landlock_restrict_self: ") + std::strerror(error);
    }
    return {};
}
}  // namespace landlock

// Whether `name` is a system call of this architecture (some have no open, fork or creat).
int syscallNumber(const char* name) {
    // Gives the number, or __NR_SCMP_ERROR for a name that libseccomp does not know; add() in
    // loadFilter() then skips the rule.
    return seccomp_syscall_resolve_name(name);
}

// The system call filter: everything is allowed but what could reach beyond the process, and
// what is refused fails with an error. Returns an error text, empty on success.
std::string loadFilter() {
    // The default is to allow, so a call named in no rule below goes through.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        return "seccomp_init";
    }
    const std::uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
    // System calls of another architecture (32-bit calls on a 64-bit kernel) would escape the
    // rules below: all are refused.
    seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, refuse);
    int failed = 0;
    // Adds one rule, with a condition on an argument when `count` is not 0. Unknown names are
    // passed over, and the first error is kept in `failed`, so that the long lists below need no
    // check of their own.
    const auto add = [&](std::uint32_t action, const char* name, unsigned count = 0,
                         scmp_arg_cmp condition = {}) {
        const int number = syscallNumber(name);
        if (number == __NR_SCMP_ERROR) {
            return;
        }
        const int result = count == 0 ? seccomp_rule_add(filter, action, number, 0)
                                      : seccomp_rule_add(filter, action, number, 1, condition);
        if (result != 0 && failed == 0) {
            failed = result;
        }
    };

    // The network, other processes' memory, other programs, new processes, and leaving the
    // process group that the program ends.
    for (const char* name : {"socket",
                             "socketpair",
                             "connect",
                             "bind",
                             "listen",
                             "accept",
                             "accept4",
                             "ptrace",
                             "process_vm_readv",
                             "process_vm_writev",
                             "execve",
                             "execveat",
                             "fork",
                             "vfork",
                             "setsid",
                             "setpgid",
                             "pidfd_open",
                             "pidfd_getfd",
                             "pidfd_send_signal",
                             "tkill",
                             "kcmp"}) {
        // tkill is refused without a condition because it names a thread, not a process; tgkill
        // carries the process id as its first argument and can be compared below.
        add(refuse, name);
    }
    // Threads only: a process of its own would not end with the program.
    add(refuse, "clone", 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    // Their arguments are out of the filter's reach; the C library then uses clone and openat.
    add(SCMP_ACT_ERRNO(ENOSYS), "clone3");
    // ENOSYS makes the library take the call for absent and fall back; EPERM would pass for its
    // final result.
    add(SCMP_ACT_ERRNO(ENOSYS), "openat2");
    // Signals for this process only.
    const pid_t self = ::getpid();
    for (const char* name : {"kill", "rt_sigqueueinfo", "tgkill", "rt_tgsigqueueinfo"}) {
        // Only the exact own id passes. kill(0, …) and negative ids, which address process groups,
        // differ from it and are refused too.
        add(refuse, name, 1, SCMP_A0(SCMP_CMP_NE, std::uint64_t(self)));
    }
    // Files opened for writing, and every change to the file system.
    const std::uint64_t tmpFile = O_TMPFILE & ~O_DIRECTORY;
    for (const std::uint64_t flag : {std::uint64_t(O_WRONLY), std::uint64_t(O_RDWR),
                                     std::uint64_t(O_CREAT), std::uint64_t(O_TRUNC), tmpFile}) {
        // The flags are the second argument of open and the third of openat. Each rule matches
        // when its own bit is set, whatever the others are: O_WRONLY | O_CREAT is caught twice,
        // while O_RDONLY, which is 0, matches none.
        add(refuse, "open", 1, SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag));
        add(refuse, "openat", 1, SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag));
    }
    for (const char* name : {"creat",
                             "truncate",
                             "unlink",
                             "unlinkat",
                             "rename",
                             "renameat",
                             "renameat2",
                             "mkdir",
                             "mkdirat",
                             "rmdir",
                             "link",
                             "linkat",
                             "symlink",
                             "symlinkat",
                             "mknod",
                             "mknodat",
                             "chmod",
                             "fchmodat",
                             "chown",
                             "lchown",
                             "fchownat",
                             "utime",
                             "utimes",
                             "utimensat",
                             "futimesat",
                             "setxattr",
                             "lsetxattr",
                             "removexattr",
                             "lremovexattr",
                             "name_to_handle_at",
                             "open_by_handle_at"}) {
        // The Landlock rights above do not cover modes, owners, times or extended attributes, so
        // for calls such as chmod or utimensat this list is what refuses them.
        add(refuse, name);
    }
    // Namespaces, mounts and the kernel's other doors.
    for (const char* name :
         {"unshare", "setns", "mount", "umount2", "pivot_root", "chroot", "bpf", "perf_event_open",
          "keyctl", "add_key", "request_key", "userfaultfd", "io_uring_setup", "io_uring_enter",
          "io_uring_register", "fanotify_init", "quotactl"}) {
        // Operations queued in an io_uring do not pass the filter as system calls, so the rings
        // are refused as a whole.
        add(refuse, name);
    }

    std::string error;
    // The filter is loaded only when its rules were added without error, so a partial one is not
    // put in force. libseccomp returns negated errno values, hence the sign change.
    if (failed != 0) {
        error = std::string("seccomp_rule_add: ") + std::strerror(-failed);
    } else if (const int loaded = seccomp_load(filter); loaded != 0) {
        error = std::string("seccomp_load: ") + std::strerror(-loaded);
    }
    // Frees the library's description; a filter already loaded stays in the kernel.
    seccomp_release(filter);
    return error;
}

// Closes the range in one call where the kernel has close_range, otherwise one descriptor at a
// time up to the process's limit, or up to 1024 when that limit is unknown.
void closeFrom(int first) {
    if (::close_range(unsigned(first), ~0U, 0) == 0) {
        return;
    }
    const long last = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (last > 0 ? last : 1024); ++fd) {
        ::close(int(fd));
    }
}

std::vector<std::string> environmentOf(char** entries) {
    std::vector<std::string> result;
    for (char** entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
        result.emplace_back(*entry);
    }
    return result;
}

}  // namespace

std::vector<std::string> readablePaths(const std::vector<std::string>& environment) {
    // The value of the first entry with this exact name, empty when there is none. The '=' must
    // follow at once: "HOMEPAGE=x" is no match for HOME.
    const auto variable = [&](std::string_view name) -> std::string {
        for (const std::string& entry : environment) {
            if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                entry[name.size()] == '=') {
                return entry.substr(name.size() + 1);
            }
        }
        return {};
    };
    std::vector<std::string> candidates = {"/usr", "/etc/fonts", "/var/cache/fontconfig"};
    for (const std::string_view name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH"}) {
        if (const std::string value = variable(name); !value.empty() && value.front() == '/') {
            candidates.push_back(value);
        }
    }
    const std::string home = variable("HOME");
    // An absolute value wins; an unset, empty or relative one gives way to the default below HOME.
    // With HOME=/home/u and no XDG_CACHE_HOME the result is /home/u/.cache. Without HOME it is
    // empty and the caller adds nothing.
    const auto xdg = [&](std::string_view name, const char* below) {
        const std::string value = variable(name);
        if (!value.empty() && value.front() == '/') {
            return value;
        }
        return home.empty() ? std::string() : home + below;
    };
    if (const std::string cache = xdg("XDG_CACHE_HOME", "/.cache"); !cache.empty()) {
        candidates.push_back(cache + "/fontconfig");
    }
    if (const std::string config = xdg("XDG_CONFIG_HOME", "/.config"); !config.empty()) {
        candidates.push_back(config + "/fontconfig");
    }
    if (const std::string data = xdg("XDG_DATA_HOME", "/.local/share"); !data.empty()) {
        candidates.push_back(data + "/fonts");
    }
    if (!home.empty() && home.front() == '/') {
        candidates.push_back(home + "/.fonts");
        candidates.push_back(home + "/.fonts.conf");
        candidates.push_back(home + "/.fonts.conf.d");
        candidates.push_back(home + "/.fontconfig");
    }
    std::vector<std::string> existing;
    for (std::string& path : candidates) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0) {
            existing.push_back(std::move(path));
        }
    }
    return existing;
}

ConfinementResult confineWorker(const ConfinementSettings& settings) {
    ConfinementResult result;
    // Landlock judges the opening of files, not descriptors already open, so inherited ones have
    // to be closed to be out of reach.
    if (settings.firstClosedDescriptor >= 0) {
        closeFrom(settings.firstClosedDescriptor);
    }
    // Comes before the parent is checked: the other way round, a parent ending between the two
    // steps would go unnoticed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        result.failure = std::string("PR_SET_PDEATHSIG: ") + std::strerror(errno);
        return result;
    }
    // The parent may have ended before it could be followed.
    if (settings.parent != 0 && ::getppid() != settings.parent) {
        result.failure = "parent gone";
        return result;
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        result.failure = std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno);
        return result;
    }
    // Version 0 leaves landlockAbi at 0 and goes on to the filter; a failure on a kernel that does
    // have Landlock ends the confinement.
    if (const int abi = landlock::version(); abi > 0) {
        const std::vector<std::string> readable =
            settings.readable.empty() ? readablePaths(environmentOf(environ)) : settings.readable;
        if (std::string error = landlock::restrict(abi, readable); !error.empty()) {
            result.failure = std::move(error);
            return result;
        }
        result.landlockAbi = abi;
    }
    if (std::string error = loadFilter(); !error.empty()) {
        result.failure = std::move(error);
        return result;
    }
    // Reached only when no step above failed.
    result.confined = true;
    return result;
}
