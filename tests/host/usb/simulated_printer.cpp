// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulated_printer.h"

#include <umockdev.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// Puts devices on a umockdev testbed and plays the device end of usbfs for a printer. The helpers
// build raw USB descriptors and the text record that umockdev loads; the SimulatedPrinter
// constructor hooks handleIoctl() to the device node and then adds the device. From then on each
// ioctl enters through handleIoctl(), which takes the mutex, and _handle() answers it. An accepted
// URB goes from _submit() into done_ or, when stalled, into pending_; _discard() moves it from
// pending_ to done_, and _reap() hands it back. The setters steer later ioctls and the getters
// return copies, under the same mutex.
QByteArray le16(int value) {
    QByteArray bytes;
    bytes.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
    return bytes;
}

QByteArray deviceDescriptor(std::uint16_t vendor, std::uint16_t product, std::uint8_t klass) {
    QByteArray d;
    d.append(char(18)).append(char(1)).append(le16(0x0200));
    d.append(char(klass)).append(char(0)).append(char(klass == 9 ? 1 : 0)).append(char(64));
    d.append(le16(vendor)).append(le16(product)).append(le16(0x0100));
    d.append(char(0)).append(char(0)).append(char(0)).append(char(1));
    return d;
}

QByteArray interfaceDescriptor(int number, int endpoints, int klass, int subclass, int protocol) {
    QByteArray d;
    d.append(char(9)).append(char(4)).append(char(number)).append(char(0));
    d.append(char(endpoints)).append(char(klass)).append(char(subclass)).append(char(protocol));
    d.append(char(0));
    return d;
}

QByteArray endpointDescriptor(int address, int attributes, int packetSize) {
    QByteArray d;
    d.append(char(7)).append(char(5)).append(char(address)).append(char(attributes));
    d.append(le16(packetSize)).append(char(attributes == 3 ? 12 : 0));
    return d;
}

// A configuration descriptor with its interfaces; wTotalLength must match the bytes exactly.
QByteArray configuration(int interfaces, const QByteArray& body) {
    QByteArray d;
    // The total counts these 9 bytes as well as the body. A hub's body is 9 + 7 = 16 bytes, giving
    // 25; a printer on interface 1 has 9 + 9 + 7 + 7 = 32, giving 41.
    d.append(char(9)).append(char(2)).append(le16(9 + body.size()));
    d.append(char(interfaces)).append(char(1)).append(char(0)).append(char(0xC0)).append(char(50));
    return d + body;
}

// Renders a device in umockdev's text format: P is the sysfs path, N the node, E a udev property,
// A a sysfs attribute, H an attribute in hex. Bus and address are padded in node and properties
// but plain in attributes: bus 1, address 5 gives bus/usb/001/005 and busnum=1.
QString deviceRecord(const QString& sysfsPath, int bus, int address,
                     const QByteArray& descriptors) {
    const QString node = QStringLiteral("bus/usb/%1/%2")
                             .arg(bus, 3, 10, QLatin1Char('0'))
                             .arg(address, 3, 10, QLatin1Char('0'));
    // The two-string arg() fills %1 and every %2 in one pass. The later calls each fill the lowest
    // marker left, so their order must follow %3 to %7.
    return QStringLiteral(
               "P: %1\n"
               "N: %2\n"
               "E: SUBSYSTEM=usb\n"
               "E: DEVTYPE=usb_device\n"
               "E: DEVNAME=/dev/%2\n"
               "E: BUSNUM=%3\n"
               "E: DEVNUM=%4\n"
               "A: busnum=%5\\n\n"
               "A: devnum=%6\\n\n"
               "A: speed=480\\n\n"
               "A: bConfigurationValue=1\\n\n"
               "H: descriptors=%7\n")
        .arg(sysfsPath, node)
        .arg(bus, 3, 10, QLatin1Char('0'))
        .arg(address, 3, 10, QLatin1Char('0'))
        .arg(bus)
        .arg(address)
        .arg(QString::fromLatin1(descriptors.toHex()));
}

void addRecord(UMockdevTestbed* testbed, const QString& record) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.toUtf8().constData(), &error)) {
        qFatal("umockdev could not add a device: %s", error ? error->message : "?");
    }
}

// Must pad exactly as deviceRecord() does, since the ioctl handler is attached under this path:
// bus 2, address 3 gives /dev/bus/usb/002/003.
QString devnode(int bus, int address) {
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(bus, 3, 10, QLatin1Char('0'))
        .arg(address, 3, 10, QLatin1Char('0'));
}

}  // namespace

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {}

UsbTestbed::~UsbTestbed() {
    g_object_unref(testbed_);
}

void UsbTestbed::addHub(const QString& sysfsPath, int bus, int address) {
    const QByteArray body = interfaceDescriptor(0, 1, 9, 0, 0) + endpointDescriptor(0x81, 3, 4);
    addRecord(testbed_, deviceRecord(sysfsPath, bus, address,
                                     deviceDescriptor(0x1d6b, 0x0002, 9) + configuration(1, body)));
}

void UsbTestbed::remove(const QString& sysfsPath) {
    // Records name the device without the /sys prefix, while umockdev removes it by its full sysfs
    // path; adding the prefix here lets callers pass the same string to both.
    umockdev_testbed_remove_device(testbed_,
                                   (QStringLiteral("/sys") + sysfsPath).toUtf8().constData());
}

// The setup argument has been moved from by the time the body runs, so the body reads setup_. bed
// is kept by reference and must outlive the printer, whose destructor uses it again.
SimulatedPrinter::SimulatedPrinter(UsbTestbed& bed, Setup setup)
    : bed_(bed), setup_(std::move(setup)), handler_(umockdev_ioctl_base_new()) {
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&SimulatedPrinter::handleIoctl), this);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(bed_.testbed(),
                                       devnode(setup_.bus, setup_.address).toUtf8().constData(),
                                       handler_, &error)) {
        qFatal("umockdev could not attach the ioctl handler: %s", error ? error->message : "?");
    }

    QByteArray body;
    // Fills the numbers below the printer interface with endpoint-less vendor-specific ones, so
    // that the printer interface lands on its number. With printerInterface 1, interface 0 is
    // filler and the configuration holds two.
    for (int number = 0; number < setup_.printerInterface; ++number) {
        body += interfaceDescriptor(number, 0, 0xFF, 0, 0);
    }
    body += interfaceDescriptor(setup_.printerInterface, 2, 7, 1, 2);
    body += endpointDescriptor(0x01, 2, 512) + endpointDescriptor(0x82, 2, 512);
    addRecord(bed_.testbed(), deviceRecord(setup_.sysfsPath, setup_.bus, setup_.address,
                                           deviceDescriptor(setup_.vendorID, setup_.productID, 0) +
                                               configuration(setup_.printerInterface + 1, body)));
}

SimulatedPrinter::~SimulatedPrinter() {
    // Detaching comes before the queues are emptied, since an ioctl arriving later would still
    // work on them. A failure to detach is ignored; g_clear_error() accepts a null error.
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(bed_.testbed(),
                                  devnode(setup_.bus, setup_.address).toUtf8().constData(), &error);
    g_clear_error(&error);
    bed_.remove(setup_.sysfsPath);
    std::lock_guard lock(mutex_);
    // URBs that the client never reaped still hold the two references taken in _submit(), so both
    // queues release them here.
    for (auto* queue : {&done_, &pending_}) {
        for (const Urb& urb : *queue) {
            g_object_unref(urb.buffer);
            g_object_unref(urb.urb);
        }
    }
    g_object_unref(handler_);
}

void SimulatedPrinter::setStatus(std::uint8_t status) {
    std::lock_guard lock(mutex_);
    setup_.status = status;
}

// Chunks count from 1 over the printer's whole life, and 0, the initial value, matches none.
// errnoValue is given positive: failChunk(3, EPROTO) makes the third bulk URB report -EPROTO when
// it is reaped.
void SimulatedPrinter::failChunk(int chunk, int errnoValue) {
    std::lock_guard lock(mutex_);
    failChunk_ = chunk;
    failErrno_ = errnoValue;
}

// If the same chunk is also set to fail, the stall wins, because _submit() tests for it first.
void SimulatedPrinter::stallChunk(int chunk) {
    std::lock_guard lock(mutex_);
    stallChunk_ = chunk;
}

// Only the two claiming ioctls look at this flag. A claim already granted stays in force, and the
// driver queries answer as before.
void SimulatedPrinter::holdElsewhere(bool held) {
    std::lock_guard lock(mutex_);
    heldElsewhere_ = held;
}

QList<SimulatedPrinter::Control> SimulatedPrinter::controls() const {
    std::lock_guard lock(mutex_);
    return controls_;
}

QList<int> SimulatedPrinter::chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
}

QByteArray SimulatedPrinter::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

QStringList SimulatedPrinter::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool SimulatedPrinter::driverBound() const {
    std::lock_guard lock(mutex_);
    return driverBound_;
}

bool SimulatedPrinter::claimed() const {
    std::lock_guard lock(mutex_);
    return claimed_;
}

QStringList SimulatedPrinter::unexpected() const {
    std::lock_guard lock(mutex_);
    return unexpected_;
}

bool SimulatedPrinter::handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                   SimulatedPrinter* self) {
    // The mutex is not recursive and is held for the whole ioctl, so nothing below _handle() may
    // call the public getters or setters.
    std::lock_guard lock(self->mutex_);
    return self->_handle(client);
}

// Each path completes the client exactly once and returns true. Arguments are read by resolving
// them from the client's memory, and values needed later are copied out before the resolved block
// is released.
bool SimulatedPrinter::_handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const unsigned int printerInterface = setup_.printerInterface;

    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
            // One URB per transfer, whatever its length.
            const std::uint32_t value = USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                        USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_ZERO_PACKET |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(caps->data, &value, sizeof value);
            g_object_unref(caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_DISCONNECT_CLAIM: {
            UMockdevIoctlData* data =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), nullptr);
            const auto* claim = reinterpret_cast<const usbdevfs_disconnect_claim*>(data->data);
            const unsigned int number = claim->interface;
            // The request must ask to spare usbfs: then a kernel driver is detached, but an
            // interface claimed through usbfs is left alone and the caller gets EBUSY.
            const bool exceptUsbfs = (claim->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) &&
                                     std::strcmp(claim->driver, "usbfs") == 0;
            g_object_unref(data);
            if (number != printerInterface || !exceptUsbfs) {
                unexpected_.append(QStringLiteral("disconnect-claim %1").arg(number));
                umockdev_ioctl_client_complete(client, -1, EINVAL);
            } else if (heldElsewhere_ || claimed_) {
                umockdev_ioctl_client_complete(client, -1, EBUSY);
            } else {
                events_.append(QStringLiteral("detach and claim %1").arg(number));
                // Detaching and claiming happen as one step. Releasing later does not bring the
                // driver back; that takes a separate USBDEVFS_CONNECT.
                driverBound_ = false;
                claimed_ = true;
                umockdev_ioctl_client_complete(client, 0, 0);
            }
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            UMockdevIoctlData* data =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
            const unsigned int number = *reinterpret_cast<const unsigned int*>(data->data);
            g_object_unref(data);
            if (number != printerInterface) {
                unexpected_.append(QStringLiteral("claim or release %1").arg(number));
                umockdev_ioctl_client_complete(client, -1, ENOENT);
            } else if (request == USBDEVFS_RELEASEINTERFACE) {
                events_.append(QStringLiteral("release %1").arg(number));
                claimed_ = false;
                umockdev_ioctl_client_complete(client, 0, 0);
            } else if (heldElsewhere_ || claimed_ || driverBound_) {
                // Unlike the combined request above, a plain claim does not evict the kernel
                // driver, so a bound driver is enough to refuse it.
                umockdev_ioctl_client_complete(client, -1, EBUSY);
            } else {
                events_.append(QStringLiteral("claim %1").arg(number));
                claimed_ = true;
                umockdev_ioctl_client_complete(client, 0, 0);
            }
            return true;
        }
        case USBDEVFS_GETDRIVER: {
            UMockdevIoctlData* data =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
            auto* query = reinterpret_cast<usbdevfs_getdriver*>(data->data);
            const bool bound = query->interface == printerInterface && driverBound_;
            if (bound) {
                std::strcpy(query->driver, "usblp");
            }
            g_object_unref(data);
            umockdev_ioctl_client_complete(client, bound ? 0 : -1, bound ? 0 : ENODATA);
            return true;
        }
        case USBDEVFS_IOCTL: {
            UMockdevIoctlData* data =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
            const auto* command = reinterpret_cast<const usbdevfs_ioctl*>(data->data);
            const int number = command->ifno;
            const int code = command->ioctl_code;
            g_object_unref(data);
            if (number != int(printerInterface) ||
                (code != int(USBDEVFS_CONNECT) && code != int(USBDEVFS_DISCONNECT))) {
                unexpected_.append(QStringLiteral("driver ioctl %1 on %2").arg(code).arg(number));
                umockdev_ioctl_client_complete(client, -1, EINVAL);
            } else if (code == int(USBDEVFS_CONNECT)) {
                events_.append(QStringLiteral("attach driver %1").arg(number));
                driverBound_ = true;
                umockdev_ioctl_client_complete(client, 0, 0);
            } else if (!driverBound_) {
                umockdev_ioctl_client_complete(client, -1, ENODATA);
            } else {
                events_.append(QStringLiteral("detach driver %1").arg(number));
                driverBound_ = false;
                umockdev_ioctl_client_complete(client, 0, 0);
            }
            return true;
        }
        case USBDEVFS_SUBMITURB:
            _submit(client, arg);
            return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            _reap(client, arg);
            return true;
        case USBDEVFS_DISCARDURB:
            _discard(client, arg);
            return true;
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESET:
        case USBDEVFS_RESETEP:
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        default:
            unexpected_.append(QStringLiteral("ioctl 0x%1").arg(request, 0, 16));
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
}

void SimulatedPrinter::_submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // entry owns both references. Queuing it passes them on to done_ or pending_; a path that does
    // not queue it has to release them itself.
    Urb entry;
    entry.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(entry.urb->data);
    entry.buffer = umockdev_ioctl_data_resolve(entry.urb, offsetof(usbdevfs_urb, buffer),
                                               std::size_t(urb->buffer_length), nullptr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry.buffer->data);

    // A control buffer starts with the 8-byte setup packet, so a shorter one is refused below
    // instead of being read past its end.
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= 8) {
        const Control setup{bytes[0], bytes[1], std::uint16_t(bytes[2] | bytes[3] << 8),
                            std::uint16_t(bytes[4] | bytes[5] << 8),
                            std::uint16_t(bytes[6] | bytes[7] << 8)};
        controls_.append(setup);
        const std::uint16_t number = setup_.printerInterface;
        if (setup.requestType == 0xA1 && setup.request == 0 && setup.value == 0 &&
            setup.index == number << 8) {
            // The ID starts with a big-endian length that counts its own two bytes. The default
            // identity has 52 characters, so the prefix is 54, sent as 00 36.
            const int length = int(setup_.identity.size()) + 2;
            entry.reply = QByteArray(1, char(length >> 8)) + QByteArray(1, char(length & 0xFF)) +
                          setup_.identity;
        } else if (setup.requestType == 0xA1 && setup.request == 1 && setup.value == 0 &&
                   setup.index == number) {
            entry.reply = QByteArray(1, char(setup_.status));
        } else {
            entry.status = -EPIPE;  // the printer stalls requests it does not know
        }
        // A device may not return more than was asked for. The 54-byte ID fits a request for 1024
        // and is left whole; a request for 2 would get just the length.
        entry.reply.truncate(std::min<qsizetype>(entry.reply.size(), setup.length));
        entry.actualLength = int(entry.reply.size());
        done_.push_back(entry);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == 0x01) {
        const int chunk = ++chunkCount_;
        chunks_.append(urb->buffer_length);
        if (chunk == stallChunk_) {
            pending_.push_back(entry);
        } else if (chunk == failChunk_) {
            entry.status = -failErrno_;
            done_.push_back(entry);
        } else {
            // The bytes are taken at submission, without waiting for the client to reap the URB.
            received_.append(reinterpret_cast<const char*>(bytes), urb->buffer_length);
            entry.actualLength = urb->buffer_length;
            done_.push_back(entry);
        }
    } else {
        unexpected_.append(
            QStringLiteral("urb type %1 on endpoint %2").arg(urb->type).arg(urb->endpoint));
        g_object_unref(entry.buffer);
        g_object_unref(entry.urb);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

void SimulatedPrinter::_reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // Both reap requests land here and neither waits: with nothing finished, the client gets
    // EAGAIN and has to ask again.
    if (done_.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    Urb entry = done_.front();
    done_.pop_front();
    auto* urb = reinterpret_cast<usbdevfs_urb*>(entry.urb->data);
    urb->status = entry.status;
    urb->actual_length = entry.actualLength;
    if (!entry.reply.isEmpty()) {
        // Control IN data follows the 8-byte setup packet.
        std::memcpy(entry.buffer->data + 8, entry.reply.constData(),
                    std::size_t(entry.reply.size()));
    }
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(slot, 0, entry.urb);
    g_object_unref(slot);
    g_object_unref(entry.buffer);
    g_object_unref(entry.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void SimulatedPrinter::_discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument of this request is the URB's address itself, not a pointer to a block to read,
    // so it is taken as a value and compared with the address each pending URB came from.
    const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->urb->client_addr == address) {
            // Copied before erase() invalidates the iterator. The URB is not released here: it
            // still has to be reaped, with -ENOENT as the mark of a cancelled transfer.
            Urb entry = *it;
            pending_.erase(it);
            entry.status = -ENOENT;
            done_.push_back(entry);
            events_.append(QStringLiteral("discard"));
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    // No pending URB has this address, for example because it has already finished and is waiting
    // in done_.
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}
