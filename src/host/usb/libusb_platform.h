// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "usb/usb_platform.h"

struct libusb_context;

namespace usb {

// The USB platform over libusb 1.0, with a libusb context of its own. Failures carry libusb's
// LIBUSB_ERROR_* codes.
//
// Time-outs: a libusb transfer takes a single time-out, which bounds the whole transfer. The
// completion time-out is passed; the no-data time-out is implied by it — a device that moves no
// data fails when the completion time-out runs out instead of at the (shorter) no-data time-out.
//
// Exclusive open: the interface is claimed through usbfs, which admits one claimer at a time; a
// kernel driver bound to it (the printer driver usblp on Linux) is detached while it is claimed
// and given back when it is released. Where the platform has no such driver to detach, the claim
// alone is made.
//
// Devices and interfaces handed out must not outlive the platform.
class LibusbPlatform : public UsbPlatform {
public:
    LibusbPlatform();
    ~LibusbPlatform() override;
    LibusbPlatform(const LibusbPlatform&) = delete;
    LibusbPlatform& operator=(const LibusbPlatform&) = delete;

    // Fails with the code of the context's set-up when libusb could not be initialised.
    UsbResult<std::vector<std::unique_ptr<UsbDevice>>> enumerate() override;

private:
    libusb_context* context_ = nullptr;
    std::int32_t initResult_ = 0;
    bool initialised_ = false;
};

}  // namespace usb
