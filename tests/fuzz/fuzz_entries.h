// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// The entry points shared by the libFuzzer programs (built with clang and the sanitizers) and the
// corpus replay test (built with the project's compiler). Each takes one input of any bytes;
// refusing it with one of the program's own errors is a normal outcome, anything else (a crash,
// a hang, a broken invariant, a foreign exception) is a fault. A QCoreApplication must exist.
namespace fuzz {

using Entry = void (*)(const std::uint8_t* data, std::size_t size);

struct Target {
    const char* name;  // also the folder of its corpus under tests/fuzz/corpus/
    Entry entry;
};

// The standard codec (values, method calls, envelopes) and the method channel on both ends.
void codec(const std::uint8_t* data, std::size_t size);
// Every answer of the instance through RelayApi's readers, and connection links and codes.
// First byte: which answer; second: its content type; the rest: the body.
void relayAnswers(const std::uint8_t* data, std::size_t size);
// The printer channel's client records, from a message of the codec.
void printerRecords(const std::uint8_t* data, std::size_t size);
// USB discovery, identification, status and the endpoint scan, over a platform whose every
// answer comes from the input.
void usbPrinters(const std::uint8_t* data, std::size_t size);
// The label pipeline in this process (what the label worker runs): validation, then the TSPL
// stream and the preview of an accepted label. The input is the PDF file.
void label(const std::uint8_t* data, std::size_t size);

// Every target, in a fixed order.
inline constexpr Target kTargets[] = {
    {"codec", &codec},
    {"relay_answers", &relayAnswers},
    {"printer_records", &printerRecords},
    {"usb_printers", &usbPrinters},
    {"label", &label},
};

}  // namespace fuzz
