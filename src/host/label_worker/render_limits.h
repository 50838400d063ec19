// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_text.h"

#include <chrono>
#include <cstdint>
#include <string_view>

// The bounds within which one label is parsed and drawn. A label that needs more is refused:
// a PDF of a few kilobytes can declare work without end (an image of 300 000 × 300 000 pixels,
// forms that draw each other), and no label of 100 × 150 mm needs anything near these figures.
struct RenderLimits {
    // Address space of the process that draws (setrlimit RLIMIT_AS).
    std::int64_t memoryBytes = std::int64_t(1) << 30;
    // Processor time of that process, its start included (setrlimit RLIMIT_CPU).
    int cpuSeconds = 10;
    // Time from the request to the answer, as the caller waits for it.
    std::chrono::milliseconds wallTime{15000};
    // Time a worker may take to start and prepare its renderer before it takes a request.
    std::chrono::milliseconds startTime{15000};
};

// A label whose drawing ended without an answer, or with errors: nothing of it can be trusted,
// and nothing of it reached a printer. Its message is one of render_refusal's.
class RenderFailure : public label::ErrorBase {
public:
    using label::ErrorBase::ErrorBase;
};

// The refusals of a label whose drawing did not end within the limits.
namespace render_refusal {
// Processor or wall time ran out.
label::Text tooLong();
// The drawing ran out of memory and said so.
label::Text tooLarge();
// The drawing process ended without an answer: a crash or a memory cap reached.
label::Text interrupted();
// The drawing process was stopped or killed from outside before it answered: the label was not
// drawn, nothing is known against it.
label::Text stopped();
// The drawing reported errors (for example "Out of memory") while it went on drawing.
label::Text incomplete();
// No drawing process could be started.
label::Text unavailable();

// Whether what a drawing process wrote on its standard error tells of memory running out.
bool tellsOfMemory(std::string_view complaints);
// The refusal of a drawing process that ended without an answer, from its wait status (as
// waitpid gives it) and what it wrote on its standard error.
label::Text ended(int status, std::string_view complaints);
// The refusal of a drawing that answered but wrote `complaints` (not empty) while it drew.
label::Text complained(std::string_view complaints);
}  // namespace render_refusal

// Applies the memory and processor limits to the calling process, and turns core dumps off
// (a label that crashes the renderer must not leave a file of gigabytes behind). With an address
// sanitizer the memory limit is left out: its shadow memory alone is larger. Returns false when a
// limit could not be set.
bool applyRenderLimits(const RenderLimits& limits);
