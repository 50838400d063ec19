// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

// The light theme of every screen: the named palette, the surfaces and the icon font. The
// colours carry meaning (connected, needs a person, in progress, error); C++ helpers use the
// same constants as the QML files.
class BrivelTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor accent MEMBER accent CONSTANT)
    Q_PROPERTY(QColor ink MEMBER ink CONSTANT)
    Q_PROPERTY(QColor muted MEMBER muted CONSTANT)
    Q_PROPERTY(QColor success MEMBER success CONSTANT)
    Q_PROPERTY(QColor caution MEMBER caution CONSTANT)
    Q_PROPERTY(QColor danger MEMBER danger CONSTANT)
    Q_PROPERTY(QColor canvas MEMBER canvas CONSTANT)
    Q_PROPERTY(QColor cautionSurface MEMBER cautionSurface CONSTANT)
    Q_PROPERTY(QColor infoSurface MEMBER infoSurface CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor cardBorder MEMBER cardBorder CONSTANT)
    Q_PROPERTY(QColor fieldBorder MEMBER fieldBorder CONSTANT)
    Q_PROPERTY(QColor navigationIndicator MEMBER navigationIndicator CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLow MEMBER surfaceContainerLow CONSTANT)
    Q_PROPERTY(QColor onInk MEMBER onInk CONSTANT)
    Q_PROPERTY(QColor inkHovered MEMBER inkHovered CONSTANT)
    Q_PROPERTY(QColor inkPressed MEMBER inkPressed CONSTANT)
    Q_PROPERTY(QColor inkHoverVeil MEMBER inkHoverVeil CONSTANT)
    Q_PROPERTY(QColor inkPressVeil MEMBER inkPressVeil CONSTANT)
    Q_PROPERTY(QColor hover MEMBER hover CONSTANT)
    Q_PROPERTY(QColor rowHover MEMBER rowHover CONSTANT)
    Q_PROPERTY(QColor controlBorder MEMBER controlBorder CONSTANT)
    Q_PROPERTY(QColor selectedBorder MEMBER selectedBorder CONSTANT)
    Q_PROPERTY(QColor placeholder MEMBER placeholder CONSTANT)
    Q_PROPERTY(QColor snackbar MEMBER snackbar CONSTANT)
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)

public:
    static constexpr QRgb accentRgb = 0xFF3C82F5;
    static constexpr QRgb inkRgb = 0xFF101827;
    static constexpr QRgb mutedRgb = 0xFF64748B;
    static constexpr QRgb successRgb = 0xFF16A34A;
    static constexpr QRgb cautionRgb = 0xFFF59E0B;
    static constexpr QRgb dangerRgb = 0xFFDC2626;
    static constexpr QRgb canvasRgb = 0xFFF7F8FC;
    static constexpr QRgb cautionSurfaceRgb = 0xFFFFF7ED;
    static constexpr QRgb infoSurfaceRgb = 0xFFEFF6FF;

    const QColor accent{QColor::fromRgba(accentRgb)};
    const QColor ink{QColor::fromRgba(inkRgb)};
    const QColor muted{QColor::fromRgba(mutedRgb)};
    const QColor success{QColor::fromRgba(successRgb)};
    const QColor caution{QColor::fromRgba(cautionRgb)};
    const QColor danger{QColor::fromRgba(dangerRgb)};
    const QColor canvas{QColor::fromRgba(canvasRgb)};
    const QColor cautionSurface{QColor::fromRgba(cautionSurfaceRgb)};
    const QColor infoSurface{QColor::fromRgba(infoSurfaceRgb)};
    const QColor surface{Qt::white};
    const QColor cardBorder{QColor::fromRgba(0xFFE8ECF4)};
    const QColor fieldBorder{QColor::fromRgba(0xFFDCE3EF)};
    const QColor navigationIndicator{QColor::fromRgba(0xFFE4EEFF)};
    // The low surface container of the scheme derived from the accent (the neutral tone 96 of
    // its hue): the update banner's background.
    static constexpr QRgb surfaceContainerLowRgb = 0xFFF1F3FA;
    const QColor surfaceContainerLow{QColor::fromRgba(surfaceContainerLowRgb)};
    // Text and marks on ink (filled buttons, tool tips, the snack bar, the switch's knob).
    const QColor onInk{Qt::white};
    // A filled button hovered and pressed; an outlined or text button's veil of ink (5 % and
    // 10 %) hovered and pressed.
    const QColor inkHovered{QColor::fromRgba(0xFF1E2838)};
    const QColor inkPressed{QColor::fromRgba(0xFF2A3444)};
    const QColor inkHoverVeil{QColor::fromRgba(0x0D101827)};
    const QColor inkPressVeil{QColor::fromRgba(0x1A101827)};
    // A navigation item or chip under the pointer; a line of a list under the pointer.
    const QColor hover{QColor::fromRgba(0xFFF1F5F9)};
    const QColor rowHover{QColor::fromRgba(0xFFF8FAFC)};
    // The outline of outlined buttons and the track of a switch that is off; the outline of a
    // selected chip.
    const QColor controlBorder{QColor::fromRgba(0xFFCBD5E1)};
    const QColor selectedBorder{QColor::fromRgba(0xFFBFD5FB)};
    // The hint of an empty text field.
    const QColor placeholder{QColor::fromRgba(0xFF94A3B8)};
    // The snack bar's background.
    const QColor snackbar{QColor::fromRgba(0xFF1F2937)};

    explicit BrivelTheme(QObject* parent = nullptr);

    // The family of the bundled icon font (loaded once per process).
    static QString iconFamily();
    // The character of a named icon of the font; empty for a name it does not know.
    Q_INVOKABLE static QString icon(const QString& name);
    // The names icon() knows.
    static QStringList iconNames();
};
