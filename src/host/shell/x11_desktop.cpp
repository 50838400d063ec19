// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/x11_desktop.h"

#include <QGuiApplication>
#include <QWindow>

#ifdef BRIVEL_XCB
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#endif

#ifdef BRIVEL_XCB
namespace {

// WM_HINTS: nine 32-bit fields, the first the flags.
constexpr int kHintFields = 9;
// Bit 8 of the flags field, so the value 256.
constexpr uint32_t kUrgencyHint = 1u << 8;

// The X11 connection that Qt holds, or null when there is nothing to act on. It belongs to Qt:
// callers must not close it.
xcb_connection_t* connectionOf(QWindow& window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || window.handle() == nullptr) {
        return nullptr;
    }
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Reads the window's hints. Fields that the property does not hold, or a failed request, stay
// zero, so callers need no error path.
std::array<uint32_t, kHintFields> hintsOf(xcb_connection_t* connection, xcb_window_t id) {
    std::array<uint32_t, kHintFields> hints{};
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kHintFields);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        const int length = xcb_get_property_value_length(reply);
        // Copies no more than was received and no more than the array's 36 bytes, so a property
        // shorter than nine fields is not read past its end.
        std::memcpy(hints.data(), xcb_get_property_value(reply),
                    std::min<size_t>(size_t(std::max(length, 0)), sizeof(hints)));
        // xcb hands over replies allocated with malloc; the caller frees them.
        std::free(reply);
    }
    return hints;
}

}  // namespace
#endif

void setWindowUrgent(QWindow& window, bool urgent) {
#ifdef BRIVEL_XCB
    xcb_connection_t* connection = connectionOf(window);
    if (connection == nullptr) {
        return;
    }
    // connectionOf found a platform window, so winId() gives the id of that one instead of
    // creating it.
    const auto id = xcb_window_t(window.winId());
    std::array<uint32_t, kHintFields> hints = hintsOf(connection, id);
    // Only the urgency bit changes: flags of 3 become 259 when urgent, and 3 again afterwards.
    const uint32_t flags = urgent ? (hints[0] | kUrgencyHint) : (hints[0] & ~kUrgencyHint);
    if (flags == hints[0]) {
        return;
    }
    hints[0] = flags;
    // Replace mode drops the old property, so all nine fields go back with the values just read;
    // writing the flags alone would lose the other hints.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
                        32, kHintFields, hints.data());
    // xcb only queues the request; the flush sends it now.
    xcb_flush(connection);
#else
    (void)window;
    (void)urgent;
#endif
}

bool windowUrgent(QWindow& window) {
#ifdef BRIVEL_XCB
    xcb_connection_t* connection = connectionOf(window);
    if (connection == nullptr) {
        return false;
    }
    return (hintsOf(connection, xcb_window_t(window.winId()))[0] & kUrgencyHint) != 0;
#else
    (void)window;
    return false;
#endif
}

bool x11TrayPresent() {
#ifdef BRIVEL_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return false;
    }
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return false;
    }
    const QByteArray name = "_NET_SYSTEM_TRAY_S0";
    // The argument 1 means "only if it exists": a name no client has used yet gives XCB_ATOM_NONE
    // rather than a new atom.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()),
        nullptr);
    if (atom == nullptr) {
        return false;
    }
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) {
        return false;
    }
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (owner == nullptr) {
        return false;
    }
    // The selection has an owner only while a tray runs, so the answer can change between calls.
    const bool present = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return present;
#else
    return false;
#endif
}
