// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clock/clock.h"
#include "usb/usb_platform.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <memory>

namespace usb {

// How the simulated printer behaves.
struct VirtualPrinterBehaviour {
    bool paperEmpty = false;  // the port status reports Paper Empty
    int failAtChunk = 0;      // this chunk of each stream (1 = first) fails; 0: none
    int stallAtChunk = 0;     // this chunk is never taken: it times out; 0: none
    // Time the printer takes to print one label; 0: labels come out at once.
    std::chrono::milliseconds pace{0};
    // While a label prints the port status drops Select, as a printer that takes no data then.
    bool deselectedWhilePrinting = false;
};

// A USB platform with one simulated MUNBYN RealWriter 130B attached (vendor 0x5958, product
// 0x0130), for the demo, support and end-to-end runs. It answers the printer-class requests like
// the real printer and keeps every complete stream it receives in a folder: NNNN.tspl with the
// bytes as received, and NNNN.png with the label decoded from its TSPL bitmap (no PNG when the
// stream is not a label the decoder reads). A stream is complete when the interface is closed
// after at least one byte arrived and no chunk failed or stalled.
//
// Writing the stream's file is the transfer itself: a chunk is taken once it is written. The
// file is opened (its folder made) before any data is taken; a folder that cannot take a label
// (it cannot be made or written to, or has less room than two of the longest streams) makes the
// port status report a printer error, so that nothing is sent. A chunk that cannot be written
// later fails as a transfer that stops midway; the stream is then not kept.
//
// With a pace, each complete stream is a label that takes that long to print, one after the
// other. While a label prints, the printer's small input buffer (kInputBuffer bytes) takes the
// start of the next stream at once; the chunks beyond it wait until the label is out, as the
// bulk transfers of a real printer do, and a chunk whose wait would pass its completion
// time-out times out instead.
//
// Failures use libusb's codes, like the real platform of this program. The behaviour is set at
// construction and may be changed at any time from any thread.
class VirtualPrinter : public UsbPlatform {
public:
    using Behaviour = VirtualPrinterBehaviour;

    // The printer sits on bus 1, port 1.
    static constexpr std::uint32_t kPrinterID = 0x01010000;

    // The clock times the labels and the transfers' waits on its monotonic time (a waiting
    // transfer sleeps the caller's thread, the USB worker); it must outlive the printer.
    explicit VirtualPrinter(QString folder, Behaviour behaviour = {},
                            Clock& clock = Clock::system());
    ~VirtualPrinter() override;

    void setBehaviour(Behaviour behaviour);
    Behaviour behaviour() const;
    QString folder() const;

    // Paths of the .tspl files written so far, oldest first.
    QStringList writtenStreams() const;

    static constexpr std::size_t kInputBuffer = 16384;
    using TimePoint = Clock::SteadyTimePoint;
    // When the last label accepted so far will be out (in the past when the printer is idle).
    TimePoint idleAt() const;
    // The longest time a bulk transfer waited for the printer so far.
    std::chrono::milliseconds longestChunkWait() const;

    UsbResult<std::vector<std::unique_ptr<UsbDevice>>> enumerate() override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace usb
