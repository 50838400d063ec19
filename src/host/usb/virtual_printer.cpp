// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/virtual_printer.h"

#include "usb/tspl_decoder.h"
#include "usb/usb_printers.h"
#include "usb/usb_result.h"

#include <libusb.h>
#include <QBuffer>
#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStorageInfo>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace usb {

namespace {

constexpr std::uint8_t kInterfaceNumber = 0;
constexpr std::uint8_t kStatusReady = kStatusSelect | kStatusNotError;
// The room a folder needs for a label: the longest stream, its picture besides.
constexpr std::size_t kRoomForAStream = 2 * kMaxStreamLength;

// IEEE 1284 device ID, preceded on the wire by its length (two bytes, big-endian, counting them).
constexpr char kDeviceID[] =
    "MANUFACTURER:MUNBYN;COMMAND SET:TSPL;MODEL:RealWriter 130B;CLASS:PRINTER;";

// Pipe numbers are positions in this list counted from 1: pipe 1 is the OUT endpoint and pipe 2
// the IN endpoint, whose address carries the direction bit 0x80. Reordering the entries would
// change the numbers callers use.
const std::vector<EndpointProperties>& endpoints() {
    static const std::vector<EndpointProperties> list{
        {0x01, TransferType::Bulk, EndpointDirection::Out},
        {0x82, TransferType::Bulk, EndpointDirection::In},
    };
    return list;
}

UsbFailure libusbFailure(libusb_error error) {
    return {static_cast<std::int32_t>(error)};
}

// QSaveFile puts the bytes in a temporary file and renames it on commit, so a failed or short
// write leaves no partial file under the final name.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

struct VirtualPrinter::State {
    mutable std::mutex mutex;
    QString folder;
    Behaviour behaviour;
    Clock* clock = nullptr;
    bool open = false;
    int nextNumber = 1;
    // The numbers of the streams written so far, oldest first: a long run keeps a small number
    // per label, never its path.
    std::vector<int> written;
    // The paced printer: when the label being printed is out, and how many bytes of the next
    // stream the input buffer holds meanwhile.
    TimePoint engineFreeAt{};
    std::size_t heldBytes = 0;
    std::chrono::milliseconds longestWait{0};

    // The comparison is strict: at engineFreeAt itself the label is out, so a transfer that slept
    // until that moment finds the printer idle.
    bool printing(TimePoint now) const { return now < engineFreeAt; }

    // A complete stream becomes a label that prints after the one before it.
    void startLabel() {
        std::lock_guard lock(mutex);
        if (behaviour.pace.count() > 0) {
            engineFreeAt = std::max(clock->steadyNow(), engineFreeAt) + behaviour.pace;
        }
        heldBytes = 0;
    }

    // The path of the stream with that number, without its extension.
    QString basePath(int number) const {
        // Four digits is a minimum width: 7 gives 0007 and 12345 keeps its five digits, which is
        // why the constructor's pattern accepts four digits or more.
        return QDir(folder).filePath(QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0')));
    }

    // The file that the next stream is written to as it arrives, opened (with its folder
    // made) before any of it is taken; none when the folder cannot take a label: it cannot be
    // made or written to, or has less room left than the longest stream.
    std::unique_ptr<QSaveFile> openOutput() {
        std::lock_guard lock(mutex);
        if (!QDir().mkpath(folder)) {
            return nullptr;
        }
        const QStorageInfo storage(folder);
        if (storage.isValid() && storage.bytesAvailable() < qint64(kRoomForAStream)) {
            return nullptr;
        }
        auto file = std::make_unique<QSaveFile>(basePath(nextNumber) + QStringLiteral(".tspl"));
        if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            return nullptr;
        }
        return file;
    }

    // Keeps a finished stream written to its file; returns nothing, as a printer has nobody
    // to tell.
    void keep(QSaveFile& file, const QByteArray& stream) {
        std::lock_guard lock(mutex);
        if (!file.commit()) {
            return;
        }
        const int number = nextNumber++;
        written.push_back(number);
        if (const auto label = decodeTspl(stream)) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (tsplImage(*label).save(&buffer, "PNG")) {
                writeFile(basePath(number) + QStringLiteral(".png"), png);
            }
        }
    }
};

namespace {

class VirtualInterface : public UsbInterface {
public:
    explicit VirtualInterface(std::shared_ptr<VirtualPrinter::State> state)
        : state_(std::move(state)) {}

    ~VirtualInterface() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = false;
        }
        if (!broken_ && output_ && !received_.isEmpty()) {
            state_->startLabel();
            state_->keep(*output_, received_);
        }
    }

    std::uint8_t interfaceNumber() const override { return kInterfaceNumber; }

    UsbResult<std::size_t> controlIn(const ControlSetup& setup, std::uint8_t* data,
                                     TransferTimeouts) override {
        if (setup.requestType == 0xA1 && setup.request == 0 && setup.value == 0 &&
            setup.index == kInterfaceNumber << 8) {
            const std::size_t textLength = std::strlen(kDeviceID);
            QByteArray reply;
            reply.append(char((textLength + 2) >> 8)).append(char((textLength + 2) & 0xFF));
            reply.append(kDeviceID, static_cast<qsizetype>(textLength));
            const std::size_t transferred =
                std::min<std::size_t>(static_cast<std::size_t>(reply.size()), setup.length);
            std::memcpy(data, reply.constData(), transferred);
            return transferred;
        }
        if (setup.requestType == 0xA1 && setup.request == 1 && setup.value == 0 &&
            setup.index == kInterfaceNumber && setup.length >= 1) {
            // A printer that could not keep the label says so before it takes any of it.
            const bool canKeep = _output() != nullptr;
            std::lock_guard lock(state_->mutex);
            std::uint8_t status = canKeep ? kStatusReady : std::uint8_t(kStatusSelect);
            if (state_->behaviour.deselectedWhilePrinting &&
                state_->printing(state_->clock->steadyNow())) {
                status = kStatusNotError;
            }
            data[0] = state_->behaviour.paperEmpty ? (status | kStatusPaperEmpty) : status;
            return std::size_t(1);
        }
        // A printer stalls the default pipe on requests it does not know.
        return libusbFailure(LIBUSB_ERROR_PIPE);
    }

    UsbResult<std::uint8_t> endpointCount() override {
        return static_cast<std::uint8_t>(endpoints().size());
    }

    UsbResult<EndpointProperties> endpointProperties(std::uint8_t pipe) override {
        if (pipe < 1 || pipe > endpoints().size()) {
            return libusbFailure(LIBUSB_ERROR_NOT_FOUND);
        }
        return endpoints()[pipe - 1];
    }

    UsbResult<void> bulkOut(std::uint8_t pipe, const std::uint8_t* data, std::size_t length,
                            TransferTimeouts timeouts) override {
        if (pipe < 1 || pipe > endpoints().size() ||
            endpoints()[pipe - 1].direction != EndpointDirection::Out) {
            return libusbFailure(LIBUSB_ERROR_INVALID_PARAM);
        }
        const int chunk = ++chunks_;
        Behaviour behaviour;
        {
            std::lock_guard lock(state_->mutex);
            behaviour = state_->behaviour;
        }
        if (chunk == behaviour.stallAtChunk) {
            // The printer takes nothing; the transfer runs into its time-out like a real one.
            broken_ = true;
            state_->clock->sleepUntil(state_->clock->steadyNow() + timeouts.completion);
            return libusbFailure(LIBUSB_ERROR_TIMEOUT);
        }
        if (chunk == behaviour.failAtChunk) {
            broken_ = true;
            return libusbFailure(LIBUSB_ERROR_IO);
        }
        if (!_makeRoom(length, timeouts)) {
            broken_ = true;
            return libusbFailure(LIBUSB_ERROR_TIMEOUT);
        }
        // The chunk is taken once it is in the stream's file; one that cannot be written
        // breaks the transfer there, as a printer that stops taking data.
        QSaveFile* output = _output();
        if (!output ||
            output->write(reinterpret_cast<const char*>(data), qint64(length)) != qint64(length)) {
            broken_ = true;
            return libusbFailure(LIBUSB_ERROR_IO);
        }
        received_.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
        return {};
    }

private:
    using Behaviour = VirtualPrinter::Behaviour;

    // The stream's file, opened on the first need; none when the folder cannot take it.
    QSaveFile* _output() {
        if (!outputTried_) {
            outputTried_ = true;
            output_ = state_->openOutput();
        }
        return output_.get();
    }

    // Waits, as the bulk transfer would, until the input buffer can take the chunk: at once
    // while it has room or nothing prints, otherwise when the label being printed is out.
    // False when that comes after the transfer's completion time-out (which is then waited).
    bool _makeRoom(std::size_t length, TransferTimeouts timeouts) {
        Clock& clock = *state_->clock;
        const auto start = clock.steadyNow();
        VirtualPrinter::TimePoint until;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->printing(start)) {
                state_->heldBytes = 0;
                return true;
            }
            if (state_->heldBytes + length <= VirtualPrinter::kInputBuffer) {
                state_->heldBytes += length;
                return true;
            }
            until = state_->engineFreeAt;
        }
        const bool inTime = until - start <= timeouts.completion;
        clock.sleepUntil(inTime ? until : start + timeouts.completion);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.steadyNow() - start);
        std::lock_guard lock(state_->mutex);
        state_->longestWait = std::max(state_->longestWait, waited);
        state_->heldBytes = 0;
        return inTime;
    }

    std::shared_ptr<VirtualPrinter::State> state_;
    std::unique_ptr<QSaveFile> output_;
    bool outputTried_ = false;
    QByteArray received_;
    int chunks_ = 0;
    bool broken_ = false;
};

class VirtualDevice : public UsbDevice {
public:
    explicit VirtualDevice(std::shared_ptr<VirtualPrinter::State> state)
        : state_(std::move(state)) {}

    UsbResult<DeviceDescription> describe() override {
        return DeviceDescription{kPrinterVendorID, kPrinterProductID, VirtualPrinter::kPrinterID};
    }

    UsbResult<std::vector<InterfaceRef>> printerInterfaces() override {
        return std::vector<InterfaceRef>{{kInterfaceNumber, 0}};
    }

    UsbResult<std::unique_ptr<UsbInterface>> openInterface(const InterfaceRef& ref) override {
        if (ref.number != kInterfaceNumber || ref.alternateSetting != 0) {
            return libusbFailure(LIBUSB_ERROR_NOT_FOUND);
        }
        {
            std::lock_guard lock(state_->mutex);
            if (state_->open) {
                return libusbFailure(LIBUSB_ERROR_BUSY);
            }
            state_->open = true;
        }
        return std::unique_ptr<UsbInterface>(std::make_unique<VirtualInterface>(state_));
    }

private:
    std::shared_ptr<VirtualPrinter::State> state_;
};

}  // namespace

VirtualPrinter::VirtualPrinter(QString folder, Behaviour behaviour, Clock& clock)
    : state_(std::make_shared<State>()) {
    state_->clock = &clock;
    state_->folder = std::move(folder);
    state_->behaviour = behaviour;
    // Continue the numbering of a folder that already holds streams; never overwrite one.
    static const QRegularExpression name(QStringLiteral("^(\\d{4,})\\.tspl$"));
    const QStringList existing =
        QDir(state_->folder).entryList({QStringLiteral("*.tspl")}, QDir::Files);
    for (const QString& file : existing) {
        const auto match = name.match(file);
        if (match.hasMatch()) {
            state_->nextNumber = std::max(state_->nextNumber, match.captured(1).toInt() + 1);
        }
    }
}

VirtualPrinter::~VirtualPrinter() = default;

void VirtualPrinter::setBehaviour(Behaviour behaviour) {
    std::lock_guard lock(state_->mutex);
    state_->behaviour = behaviour;
}

VirtualPrinter::Behaviour VirtualPrinter::behaviour() const {
    std::lock_guard lock(state_->mutex);
    return state_->behaviour;
}

QString VirtualPrinter::folder() const {
    std::lock_guard lock(state_->mutex);
    return state_->folder;
}

QStringList VirtualPrinter::writtenStreams() const {
    std::lock_guard lock(state_->mutex);
    QStringList paths;
    paths.reserve(qsizetype(state_->written.size()));
    for (const int number : state_->written) {
        paths.append(state_->basePath(number) + QStringLiteral(".tspl"));
    }
    return paths;
}

VirtualPrinter::TimePoint VirtualPrinter::idleAt() const {
    std::lock_guard lock(state_->mutex);
    return state_->engineFreeAt;
}

std::chrono::milliseconds VirtualPrinter::longestChunkWait() const {
    std::lock_guard lock(state_->mutex);
    return state_->longestWait;
}

UsbResult<std::vector<std::unique_ptr<UsbDevice>>> VirtualPrinter::enumerate() {
    std::vector<std::unique_ptr<UsbDevice>> devices;
    devices.push_back(std::make_unique<VirtualDevice>(state_));
    return devices;
}

}  // namespace usb
