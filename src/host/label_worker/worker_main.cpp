// SPDX-License-Identifier: GPL-3.0-or-later
// brivel-label-worker: parses and draws one label for Brivel Print, in a process of its own so
// that a hostile or broken PDF costs the program nothing but this process.
//
//   brivel-label-worker --memory BYTES --cpu SECONDS --parent PID
//
// It confines itself (see confine.h: it ends with its parent PID, keeps only its standard
// input, output and error, and can no longer write files, reach the network, signal other
// processes or start programs), sets its own limits, prepares its renderer and fonts, says it is
// ready, answers one request read from its standard input on its standard output (see
// worker_protocol.h) and ends. Whatever a drawing library writes to the standard error while it
// works is read by the caller as a sign that the drawing went wrong.

#include "label/label_document.h"
#include "label/make_calibration_label.h"
#include "label/rasterize.h"
#include "label/render_preview.h"
#include "label/tspl.h"
#ifdef __linux__
#include "label_worker/confine.h"
#endif
#include "label_worker/render_limits.h"
#include "label_worker/worker_protocol.h"

#include <unistd.h>
#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

namespace {

using namespace worker_protocol;

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        at += written;
    }
    return true;
}

bool readExactly(int fd, char* into, std::uint64_t length) {
    std::uint64_t at = 0;
    while (at < length) {
        const ssize_t got = ::read(fd, into + at, size_t(length - at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        at += std::uint64_t(got);
    }
    return true;
}

std::optional<Request> readRequest() {
    char length[kLengthBytes];
    if (!readExactly(STDIN_FILENO, length, kLengthBytes)) {
        return std::nullopt;
    }
    const std::uint64_t size = lengthOf(length);
    if (size > kMaxFrame) {
        return std::nullopt;
    }
    QByteArray body(qsizetype(size), Qt::Uninitialized);
    if (!readExactly(STDIN_FILENO, body.data(), size)) {
        return std::nullopt;
    }
    return decodeRequest(body);
}

// Loads the renderer's libraries, its font configuration and the fonts of the program's own
// labels now rather than on the first label. Failures show on that label instead.
void prepareRenderer() {
    try {
        label::rasterize(label::makeCalibrationLabel(100.0, 150.0));
    } catch (...) {
    }
}

Reply serve(const Request& request) {
    Reply reply;
    reply.accepted = true;
    if (request.command == Command::calibration) {
        const label::LabelDocument document = request.paper == u"4x6"
                                                  ? label::makeCalibrationLabel(101.6, 152.4)
                                                  : label::makeCalibrationLabel(100.0, 150.0);
        reply.widthMM = document.widthMM;
        reply.heightMM = document.heightMM;
        reply.output = label::renderPreview(document);
        reply.pdf = document.pdf;
        return reply;
    }
    const label::LabelDocument document = label::load(request.pdf);
    reply.widthMM = document.widthMM;
    reply.heightMM = document.heightMM;
    if (request.command == Command::preview) {
        reply.output = label::renderPreview(document);
    } else if (request.command == Command::encode) {
        reply.output = label::encodeTSPL(document);
    }
    return reply;
}

Reply refusal(const QString& message, bool renderFailed = false, const QString& found = {}) {
    Reply reply;
    reply.refusal = message;
    reply.found = found;
    reply.renderFailed = renderFailed;
    return reply;
}

std::optional<long long> numberAfter(int argc, char** argv, std::string_view option) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (option == argv[i]) {
            char* end = nullptr;
            const long long value = std::strtoll(argv[i + 1], &end, 10);
            if (end != argv[i + 1] && *end == '\0' && value > 0) {
                return value;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

#if defined(__linux__) && defined(__SANITIZE_ADDRESS__)
// The leak check at the end stops the process with a helper process that traces it, which the
// confinement refuses: it is left to the tests of the same code in one process.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}
#endif

int main(int argc, char** argv) {
    const std::optional<long long> memory = numberAfter(argc, argv, "--memory");
    const std::optional<long long> cpu = numberAfter(argc, argv, "--cpu");
    const std::optional<long long> parent = numberAfter(argc, argv, "--parent");
    if (!memory || !cpu || !parent || argc != 7) {
        std::fputs(
            "Utilisation : brivel-label-worker --memory OCTETS --cpu SECONDES --parent PID\n",
            stderr);
        return 2;
    }
#ifdef __linux__
    // Before anything of a label is read; what the confinement refuses later fails with an
    // error, which refuses the label.
    ConfinementSettings confinement;
    confinement.parent = pid_t(*parent);
    const ConfinementResult confined = confineWorker(confinement);
    if (!confined.confined) {
        std::fprintf(stderr, "Le confinement du processus de dessin a échoué : %s\n",
                     confined.failure.c_str());
        return 5;
    }
#endif
    RenderLimits limits;
    limits.memoryBytes = *memory;
    limits.cpuSeconds = int(*cpu);
    if (!applyRenderLimits(limits)) {
        return 3;
    }
    prepareRenderer();
    if (!writeAll(STDOUT_FILENO, frame(readyBody()))) {
        return 4;
    }

    const std::optional<Request> request = readRequest();
    if (!request) {
        // The caller went away, or is not the program.
        return 0;
    }
    Reply reply;
    try {
        reply = serve(*request);
    } catch (const label::LabelError& error) {
        reply = refusal(error.message(), false, error.detail());
    } catch (const std::bad_alloc&) {
        reply = refusal(render_refusal::tooLarge(), true);
    } catch (const std::exception&) {
        reply = refusal(render_refusal::interrupted(), true);
    }
    return writeAll(STDOUT_FILENO, frame(encodeReply(reply))) ? 0 : 4;
}
