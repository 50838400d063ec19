// SPDX-License-Identifier: GPL-3.0-or-later
#include "label_worker/render_limits.h"

#include <algorithm>

#if defined(__unix__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#endif

#if defined(__SANITIZE_ADDRESS__)
// Either compiler test leads to the same macro, which makes applyRenderLimits leave out RLIMIT_AS.
#define BRIVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIVEL_ADDRESS_SANITIZER 1
#endif
#endif

namespace render_refusal {

label::Text tooLong() {
    return LABEL_TEXT("Étiquette refusée : son rendu dépasse le temps permis.");
}

label::Text tooLarge() {
    return LABEL_TEXT("Étiquette refusée : son rendu dépasse la mémoire permise.");
}

label::Text interrupted() {
    return LABEL_TEXT(
        "Étiquette refusée : son rendu s’est interrompu (mémoire dépassée ou PDF invalide).");
}

label::Text stopped() {
    return LABEL_TEXT(
        "Étiquette non dessinée : le programme de rendu a été arrêté avant d’avoir fini.");
}

label::Text incomplete() {
    return LABEL_TEXT("Étiquette refusée : son rendu a signalé des erreurs.");
}

label::Text unavailable() {
    return LABEL_TEXT("Rendu PDF indisponible : le programme de rendu ne démarre pas.");
}

// Plain case-sensitive substring search: "Out of memory" and "std::bad_alloc" match, "Memory" does
// not, and empty text gives false.
bool tellsOfMemory(std::string_view complaints) {
    return complaints.find("memory") != std::string_view::npos ||
           complaints.find("bad_alloc") != std::string_view::npos;
}

label::Text ended(int status, std::string_view complaints) {
#if defined(__unix__)
    // Tested before the complaints, so running out of processor time gives tooLong() even when the
    // text also mentions memory.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
        return tooLong();
    }
    // Memory complaints outrank the signal: SIGKILL with empty text gives stopped(), but SIGKILL
    // after "Out of memory" falls through to tooLarge().
    if (WIFSIGNALED(status) && !tellsOfMemory(complaints)) {
        switch (WTERMSIG(status)) {
            case SIGKILL:
            case SIGTERM:
            case SIGINT:
            case SIGHUP:
            case SIGQUIT:
                return stopped();
            default:
                break;
        }
    }
#else
    (void)status;
#endif
    // Also reached by crash signals such as SIGSEGV and by a normal exit, whatever its code.
    return tellsOfMemory(complaints) ? tooLarge() : interrupted();
}

label::Text complained(std::string_view complaints) {
    return tellsOfMemory(complaints) ? tooLarge() : incomplete();
}

}  // namespace render_refusal

bool applyRenderLimits(const RenderLimits& limits) {
#if defined(__unix__)
    bool applied = true;
    const auto set = [&applied](int resource, rlim_t soft, rlim_t hard) {
        rlimit current{};
        // An unprivileged process cannot raise its hard limit, so an inherited finite one caps
        // both values: with cpuSeconds 10 the request is 10 and 11, and an inherited hard limit of
        // 5 makes it 5 and 5.
        if (::getrlimit(resource, &current) == 0 && current.rlim_max != RLIM_INFINITY) {
            hard = std::min(hard, current.rlim_max);
            soft = std::min(soft, hard);
        }
        const rlimit wanted{soft, hard};
        // setrlimit stands left of && so that it still runs after an earlier limit has failed; one
        // failure keeps the result false.
        applied = ::setrlimit(resource, &wanted) == 0 && applied;
    };
    set(RLIMIT_CORE, 0, 0);
#ifndef BRIVEL_ADDRESS_SANITIZER
    set(RLIMIT_AS, rlim_t(limits.memoryBytes), rlim_t(limits.memoryBytes));
#endif
    // SIGXCPU at the soft limit ends the process; SIGKILL one second later if it is caught.
    set(RLIMIT_CPU, rlim_t(limits.cpuSeconds), rlim_t(limits.cpuSeconds) + 1);
    return applied;
#else
    (void)limits;
    // No limit is set on this platform, and the worker's main ends with code 3 on false.
    return false;
#endif
}
