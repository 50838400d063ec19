// SPDX-License-Identifier: GPL-3.0-or-later
// One libFuzzer program per target: BRIVEL_FUZZ_TARGET names the entry of fuzz_entries.h.

#include "fuzz/fuzz_entries.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

fuzz::Entry chosen = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Lives until the process ends: the entries use the event loop's posted events.
    static QCoreApplication* application = new QCoreApplication(*argc, *argv);
    Q_UNUSED(application);
    for (const fuzz::Target& target : fuzz::kTargets) {
        if (std::strcmp(target.name, BRIVEL_FUZZ_TARGET) == 0) {
            chosen = target.entry;
        }
    }
    if (chosen == nullptr) {
        std::fprintf(stderr, "no fuzz target named %s\n", BRIVEL_FUZZ_TARGET);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    chosen(data, size);
    return 0;
}
