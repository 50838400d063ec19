// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>
#include <array>
#include <string>
#include <string_view>
#include <vector>

// The confinement of a process that draws untrusted labels. Once confined, the process can read
// its libraries, its configuration and the fonts, and write to the descriptors it holds; it can
// no longer open a file for writing, reach the network, signal or trace other processes, start
// a program, leave its process group, or outlive its parent. Every refused system call fails
// with an error (EPERM or EACCES) instead of ending the process, so that a drawing library that
// meets one reports an error for its label.
struct ConfinementSettings {
    // The process that started this one: the confined process ends with it, and ends at once
    // when it is already gone (its parent is then another process). 0: no parent to follow.
    pid_t parent = 0;
    // Every descriptor from this one up is closed; -1 keeps them all.
    int firstClosedDescriptor = 3;
    // Folders and files the process may read, below them included, where the kernel can limit
    // the file system (Landlock); empty: readablePaths().
    std::vector<std::string> readable;
};

struct ConfinementResult {
    // Whether the process is confined: it follows its parent, holds no other descriptor, may
    // gain no privilege and its system calls are filtered. The file system limit is on top of
    // these where the kernel offers it.
    bool confined = false;
    // The version of the kernel's file system limit that was applied; 0 when it offers none.
    int landlockAbi = 0;
    // When not confined: the step that failed, for a message.
    std::string failure;
};

// Confines the calling process, for the rest of its life. Call it before any thread is started
// (the filter and the limit apply to the calling thread and the threads it starts later).
ConfinementResult confineWorker(const ConfinementSettings& settings);

// What a confined drawing process needs to read: the system's programs, libraries, locales and
// fonts (/usr), the font configuration and its caches, and the user's fonts and font
// configuration as `environment` (HOME, XDG_*) names them. Folders that do not exist are left
// out.
std::vector<std::string> readablePaths(const std::vector<std::string>& environment);

// The variables a drawing process is given, when the program has them: the locale, the font
// configuration and the folders where it looks for the user's fonts and its cache, and the
// options of the sanitizers in the builds that have them. Everything else (the program's own
// settings, the session bus, credentials) stays with the program.
inline constexpr std::array<std::string_view, 15> kWorkerVariables = {
    "LANG",
    "LANGUAGE",
    "LC_ALL",
    "LC_CTYPE",
    "FONTCONFIG_FILE",
    "FONTCONFIG_PATH",
    "FONTCONFIG_SYSROOT",
    "HOME",
    "XDG_CACHE_HOME",
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
    "ASAN_OPTIONS",
    "LSAN_OPTIONS",
    "UBSAN_OPTIONS",
    "MSAN_OPTIONS",
};

// Whether an entry of an environment ("NAME=value") is given to a drawing process.
inline bool passedToWorker(std::string_view entry) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    const std::string_view name = entry.substr(0, equals);
    for (const std::string_view allowed : kWorkerVariables) {
        if (name == allowed) {
            return true;
        }
    }
    return false;
}
