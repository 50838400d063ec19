// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/usb_result.h"

namespace usb {

// Maps a port status byte to a result code and a result code to its French message. The bits are
// tested in order of priority: 0x18 is success, 0x08 is offline, 0x10 is a printer error, and 0x20
// is paper empty although Select is clear too.
std::int32_t portStatusCode(std::uint8_t status) {
    if (status & kStatusPaperEmpty) {
        return kPaperEmpty;
    }
    if (!(status & kStatusSelect)) {
        return kOffline;
    }
    if (!(status & kStatusNotError)) {
        return kPrinterError;
    }
    return kSuccess;
}

QString usbMessage(std::int32_t code) {
    switch (code) {
        case kSuccess:
            return {};
        case kPaperEmpty:
            return QStringLiteral(
                "Papier épuisé signalé par l’imprimante. Recharger puis confirmer le papier.");
        case kOffline:
            return QStringLiteral("Imprimante hors ligne. Vérifier son alimentation et son état.");
        case kPrinterError:
            return QStringLiteral(
                "Erreur signalée par l’imprimante. Vérifier le papier et le capot.");
        case kTimedOut:
            return QStringLiteral(
                       "L’imprimante a cessé de prendre l’étiquette (%1). Vérifier la sortie "
                       "papier.")
                .arg(code);
        // Takes every other code, the layer's own such as kNoDevice as well as those passed
        // through from the platform, and shows the number to tell them apart.
        default:
            return QStringLiteral(
                       "Connexion USB interrompue ou indisponible (%1). Vérifier le câble et "
                       "l’alimentation.")
                .arg(code);
    }
}

}  // namespace usb
