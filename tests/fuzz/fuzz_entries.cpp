// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/fuzz_entries.h"

#include "channel/binary_messenger.h"
#include "channel/channel_error.h"
#include "channel/error.h"
#include "channel/method_channel.h"
#include "channel/standard_codec.h"
#include "models/connection_invitation.h"
#include "models/printer.h"
#include "services/relay_api.h"
#include "usb/usb_platform.h"
#include "usb/usb_printers.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace fuzz {

namespace {

// Turns one arbitrary input into calls on the codec, method channels, relay answer readers, client
// records and USB printer code, and aborts through fault when a checked rule breaks. Entries that
// need several choices read them from an Input cursor, so the order of reads decides what each
// byte means. The USB entry shares one cursor between a simulated platform, its devices and their
// interfaces, which makes the code under test steer how the input is spent. Expected error types
// are caught and dropped, while any other exception leaves the entry or trips a check. The channel
// checks deliver posted events themselves, since no event loop runs here.
[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// Reads an input from front to back; past its end every read gives zeros.
class Input {
public:
    // Keeps the pointer without owning the bytes, so the buffer must outlive this object and any
    // view taken with rest().
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return pos_ >= size_; }
    // At the end the position stays put, so repeated reads are harmless and keep giving zero.
    std::uint8_t byte() { return atEnd() ? 0 : data_[pos_++]; }
    std::uint16_t u16() { return std::uint16_t(byte() | (byte() << 8)); }
    std::uint32_t u32() { return std::uint32_t(u16() | (std::uint32_t(u16()) << 16)); }
    // A piece of at most `limit` bytes, its length read first.
    QByteArray piece(std::size_t limit) {
        // The length byte caps a piece at 255 bytes even under a larger limit. With length byte
        // 200, limit 64 and 10 bytes left, wanted is 64 and count is 10.
        const std::size_t wanted = std::min<std::size_t>(byte(), limit);
        // Clamping the position first keeps the unsigned subtraction from wrapping round.
        const std::size_t count = std::min(wanted, size_ - std::min(pos_, size_));
        QByteArray bytes(reinterpret_cast<const char*>(data_ + pos_), qsizetype(count));
        pos_ += count;
        return bytes;
    }
    // Everything left, without a copy: a read past it is a read past the input.
    QByteArray rest() {
        if (atEnd()) {
            return {};
        }
        // The array borrows the input's memory and has no added terminating zero, so it is valid
        // just as long as the input buffer.
        const QByteArray bytes = QByteArray::fromRawData(
            reinterpret_cast<const char*>(data_ + pos_), qsizetype(size_ - pos_));
        pos_ = size_;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Turns the event loop until the condition holds, a bounded number of times.
void runEvents(const std::function<bool()>& done) {
    // The condition is tested before each turn, so one that already holds costs no turn. After 64
    // turns this returns silently, and callers must test their condition again.
    for (int turn = 0; turn < 64 && !done(); ++turn) {
        QCoreApplication::sendPostedEvents();
    }
}

QByteArray whole(const std::uint8_t* data, std::size_t size) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The first encoding is not compared with the message, which may be another valid spelling of the
// same value. Comparing bytes rather than values also copes with NaN, which is unequal to itself.
void codecRoundTrip(const QByteArray& message) {
    ChannelValue value;
    try {
        value = StandardCodec::decodeValue(message);
    } catch (const CodecError&) {
        return;
    }
    // What decodes encodes again, and that encoding is stable.
    const QByteArray encoded = StandardCodec::encodeValue(value);
    // This decode sits outside the try block, so a CodecError on the codec's own output escapes as
    // a fault.
    if (StandardCodec::encodeValue(StandardCodec::decodeValue(encoded)) != encoded) {
        fault("a decoded value does not encode back to the same bytes");
    }
}

void methodChannelHost(const QByteArray& message) {
    BinaryMessenger messenger;
    MethodChannel host(messenger, QStringLiteral("fuzz/host"));
    host.setMethodCallHandler([](MethodCall call, MethodResult result) {
        // Lets an input reach the path where a handler throws before using its result; the caller
        // must still get one reply.
        if (call.method == u"throw") {
            throw std::runtime_error("handler failure");
        }
        result.success(call.arguments);
    });
    int replies = 0;
    messenger.send(QStringLiteral("fuzz/host"), message, [&replies](QByteArray) { ++replies; });
    runEvents([&replies] { return replies > 0; });
    // The wait stops at the first reply, so one more delivery gives a posted duplicate the chance
    // to be counted.
    QCoreApplication::sendPostedEvents();
    if (replies != 1) {
        fault("a call to the host was not answered exactly once");
    }
}

void methodChannelCaller(const QByteArray& reply) {
    BinaryMessenger messenger;
    messenger.setHandler(QStringLiteral("fuzz/raw"),
                         [reply](QByteArray, BinaryMessenger::Reply answer) {
                             // The captured array may be a view of the input, so the answer gets a
                             // deep copy that does not depend on that buffer.
                             answer.send(QByteArray(reply.constData(), reply.size()));
                         });
    const MethodChannel caller(messenger, QStringLiteral("fuzz/raw"));
    bool finished = false;
    // The closure has a name because the coroutine reaches its captures through it after a
    // suspension; a temporary closure would be gone by then.
    auto call = [&caller, &finished]() -> QCoro::Task<> {
        try {
            co_await caller.invokeMethod(QStringLiteral("print"));
        } catch (const Error&) {
        }
        // Reached after a result or an Error. An exception of another type is stored in the task
        // and skips this line, so it ends in the fault below.
        finished = true;
    };
    // The task starts running at this call and is kept in scope while events are delivered.
    auto task = call();
    runEvents([&finished] { return finished; });
    if (!finished) {
        fault("a reply did not complete its call");
    }
}

// A USB platform whose devices, descriptions, interfaces, replies and endpoints all come from
// the input. It never refuses a call the way a test's fake would: it only answers.
class InputPlatform : public usb::UsbPlatform {
public:
    explicit InputPlatform(Input& input) : input_(input) {}

    usb::UsbResult<std::vector<std::unique_ptr<usb::UsbDevice>>> enumerate() override {
        // Zero selects failure here and in most other answers, so a used-up input yields errors
        // instead of endless successes.
        if (input_.byte() % 16 == 0) {
            // Codes run from -1 to -12; a byte of 13 gives -2.
            return usb::UsbFailure{-1 - std::int32_t(input_.byte() % 12)};
        }
        const int count = input_.byte() % 4;
        std::vector<std::unique_ptr<usb::UsbDevice>> devices;
        for (int i = 0; i < count; ++i) {
            devices.push_back(std::make_unique<Device>(input_));
        }
        return devices;
    }

private:
    // Shares the platform's cursor by reference, so each transfer consumes the bytes that follow
    // the previous answer.
    class Interface : public usb::UsbInterface {
    public:
        explicit Interface(Input& input) : input_(input) {}
        std::uint8_t interfaceNumber() const override { return 0; }

        usb::UsbResult<std::size_t> controlIn(const usb::ControlSetup& setup, std::uint8_t* data,
                                              usb::TransferTimeouts) override {
            if (input_.byte() % 8 == 0) {
                return usb::UsbFailure{-7};  // time-out
            }
            // The piece is capped at the requested length, so the copy fits a buffer of
            // setup.length bytes. A short or empty reply still counts as success.
            const QByteArray reply = input_.piece(setup.length);
            std::memcpy(data, reply.constData(), std::size_t(reply.size()));
            return std::size_t(reply.size());
        }
        usb::UsbResult<std::uint8_t> endpointCount() override {
            const std::uint8_t count = input_.byte();
            // The count is read before the failure choice, so both outcomes consume two bytes.
            if (input_.byte() % 16 == 0) {
                return usb::UsbFailure{-1};
            }
            return count;
        }
        usb::UsbResult<usb::EndpointProperties> endpointProperties(std::uint8_t pipe) override {
            // Pipe 0 is the default control pipe, which has no place in a scan of an interface's
            // endpoints.
            if (pipe == 0) {
                fault("the endpoint scan asked for the default pipe");
            }
            usb::EndpointProperties properties;
            properties.address = input_.byte();
            // The remainders keep the casts within four transfer types and two directions.
            properties.type = usb::TransferType(input_.byte() % 4);
            properties.direction = usb::EndpointDirection(input_.byte() % 2);
            if (input_.byte() % 32 == 0) {
                return usb::UsbFailure{-1};
            }
            return properties;
        }
        usb::UsbResult<void> bulkOut(std::uint8_t, const std::uint8_t*, std::size_t,
                                     usb::TransferTimeouts) override {
            const std::uint8_t outcome = input_.byte();
            if (outcome % 8 == 0) {
                // Just multiples of 8 get here, so the codes are -1, -5 and -9; an outcome of 8
                // gives -9.
                return usb::UsbFailure{-1 - std::int32_t(outcome % 12)};
            }
            return {};
        }

    private:
        Input& input_;
    };

    class Device : public usb::UsbDevice {
    public:
        explicit Device(Input& input) : input_(input) {}

        usb::UsbResult<usb::DeviceDescription> describe() override {
            const std::uint8_t kind = input_.byte();
            usb::DeviceDescription description;
            // A remainder of 0 takes the vendor from the input, 1 takes the product, and 2 or 3
            // match the printer on both, so about half of the kinds pass an identity check.
            description.vendorID = kind % 4 == 0 ? input_.u16() : usb::kPrinterVendorID;
            description.productID = kind % 4 == 1 ? input_.u16() : usb::kPrinterProductID;
            description.location = input_.u32();
            if (kind % 16 == 15) {
                return usb::UsbFailure{-1};
            }
            return description;
        }
        usb::UsbResult<std::vector<usb::InterfaceRef>> printerInterfaces() override {
            // Gives zero to two interfaces, each described by two bytes.
            const int count = input_.byte() % 3;
            std::vector<usb::InterfaceRef> interfaces;
            for (int i = 0; i < count; ++i) {
                interfaces.push_back({input_.byte(), input_.byte()});
            }
            if (input_.byte() % 16 == 0) {
                return usb::UsbFailure{-1};
            }
            return interfaces;
        }
        usb::UsbResult<std::unique_ptr<usb::UsbInterface>> openInterface(
            const usb::InterfaceRef&) override {
            const std::uint8_t outcome = input_.byte();
            if (outcome % 8 == 0) {
                return usb::UsbFailure{-6};  // busy
            }
            if (outcome % 8 == 1) {
                // A success that holds a null pointer, so the caller must check the handle as well
                // as the result.
                return std::unique_ptr<usb::UsbInterface>();  // no usable handle
            }
            return std::unique_ptr<usb::UsbInterface>(std::make_unique<Interface>(input_));
        }

    private:
        Input& input_;
    };

    Input& input_;
};

}  // namespace

void codec(const std::uint8_t* data, std::size_t size) {
    // One view serves all the steps below; each step handles its own refusals, so a message that
    // is no plain value still reaches the call and envelope decoders.
    const QByteArray message = whole(data, size);
    codecRoundTrip(message);
    try {
        StandardCodec::decodeMethodCall(message);
    } catch (const CodecError&) {
    }
    try {
        StandardCodec::decodeEnvelope(message);
    } catch (const Error&) {
    }
    methodChannelHost(message);
    methodChannelCaller(message);
}

void relayAnswers(const std::uint8_t* data, std::size_t size) {
    // The second input byte picks an entry by remainder, so reordering or resizing this list
    // changes what saved inputs mean.
    static const char* const types[] = {
        "application/json",
        "application/json; charset=utf-8",
        "application/json; charset=\"ISO-8859-1\"",
        "application/pdf",
        "",
        "text/plain; charset=utf-16",
        "application/json; charset=x-none",
        "application/json;charset",
    };
    Input input(data, size);
    const std::uint8_t kind = input.byte() % 7;
    const QByteArray type(types[input.byte() % std::size(types)]);
    RelayApi::Response response;
    // Kind 4 spends a third byte on a status from 300 to 555, so its body starts one byte later
    // than for the other kinds.
    response.status = kind == 4 ? 300 + input.byte() % 300 : 200;
    // The empty entry stands for an answer with no content-type header at all.
    if (!type.isEmpty()) {
        response.headers.append({QByteArrayLiteral("content-type"), type});
    }
    // Must follow the other reads, since it takes everything left.
    response.body = input.rest();
    try {
        switch (kind) {
            case 0:
                RelayApi::Answers::pairing(response, QStringLiteral("https://brivel.example"));
                break;
            case 1:
                RelayApi::Answers::jobs(response);
                break;
            case 2:
                RelayApi::Answers::claimToken(response);
                break;
            case 3:
                RelayApi::Answers::document(response);
                break;
            case 4:
                RelayApi::Answers::failure(response);
                break;
            case 5:
                ConnectionInvitation::parse(QString::fromUtf8(response.body));
                break;
            default: {
                const QByteArray& body = response.body;
                // "ab\ncd" becomes "ab" and "cd". Without a newline the index is -1, so the first
                // part is empty and the second is the whole body.
                const qsizetype split = body.indexOf('\n');
                ConnectionInvitation::fromCode(QString::fromUtf8(body.left(split)),
                                               QString::fromUtf8(body.mid(split + 1)));
                break;
            }
        }
    } catch (const Error&) {
    }
}

void printerRecords(const std::uint8_t* data, std::size_t size) {
    ChannelValue value;
    try {
        value = StandardCodec::decodeValue(whole(data, size));
    } catch (const CodecError&) {
        return;
    }
    // Each reader has its own try block, so a refusal by one does not keep the value from the
    // next.
    try {
        LocalPrinter::fromMap(value);
    } catch (const Error&) {
    }
    try {
        PreparedLabel::fromMap(value);
    } catch (const Error&) {
    }
    try {
        PrintReceipt::fromMap(value);
    } catch (const Error&) {
    }
}

void usbPrinters(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    // Input, platform and printers are declared in order of dependence, so they are destroyed in
    // reverse and no reference outlives its target.
    InputPlatform platform(input);
    usb::UsbPrinters printers(platform);
    (void)printers.listPrinters();
    const auto ids = printers.findPrinters(4);
    // A failed search becomes an empty list. The conditional yields a vector of its own, which
    // lives for the whole loop.
    for (const std::uint32_t id : ids ? *ids : std::vector<std::uint32_t>()) {
        const auto identity = printers.readDeviceID(id, 64);
        // A room of 64 allows at most 63 bytes of text.
        if (identity && (identity->size() > 63 || identity->contains('\0'))) {
            fault("an identification text longer than its room or with a zero byte");
        }
        (void)printers.readPrinterStatus(id);
        static const char stream[] = "SIZE 100 mm,150 mm\r\nCLS\r\nPRINT 1\r\n";
        // Subtracting one leaves out the literal's terminating zero, so 34 bytes are offered.
        const usb::SendResult sent = printers.sendToPrinter(id, stream, sizeof(stream) - 1);
        if (sent.bytesAccepted > sizeof(stream) - 1) {
            fault("more bytes accepted than sent");
        }
    }
}

}  // namespace fuzz
