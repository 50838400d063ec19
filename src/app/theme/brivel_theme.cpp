// SPDX-License-Identifier: GPL-3.0-or-later
#include "theme/brivel_theme.h"

#include <QFontDatabase>
#include <QHash>

namespace {

// Code points of the Material Design icon font, by the names the screens use.
const QHash<QString, char16_t>& iconCodes() {
    // Built on the first call and shared by icon() and iconNames() afterwards. Each code fits in
    // one char16_t, which lets icon() build its text from a single QChar; a code above 0xFFFF
    // would need two.
    static const QHash<QString, char16_t> codes{
        {QStringLiteral("receipt"), 0xe8b0},     {QStringLiteral("building"), 0xe0af},
        {QStringLiteral("printer"), 0xe8ad},     {QStringLiteral("link"), 0xe157},
        {QStringLiteral("add"), 0xe145},         {QStringLiteral("inbox"), 0xe156},
        {QStringLiteral("taskDone"), 0xe2e6},    {QStringLiteral("openInNew"), 0xe89e},
        {QStringLiteral("printerOff"), 0xe9cf},  {QStringLiteral("noNetwork"), 0xe1da},
        {QStringLiteral("checkCircle"), 0xe86c}, {QStringLiteral("close"), 0xe5cd},
        {QStringLiteral("checklist"), 0xe6b1},   {QStringLiteral("desktop"), 0xe30c},
        {QStringLiteral("refresh"), 0xe5d5},     {QStringLiteral("priority"), 0xe645},
        {QStringLiteral("document"), 0xe873},    {QStringLiteral("arrowForward"), 0xe5c8},
        {QStringLiteral("settings"), 0xe8b8},    {QStringLiteral("usb"), 0xe1e0},
        {QStringLiteral("check"), 0xe5ca},       {QStringLiteral("ruler"), 0xe41c},
        {QStringLiteral("pdf"), 0xe415},         {QStringLiteral("browser"), 0xe894},
        {QStringLiteral("globe"), 0xe80b},       {QStringLiteral("back"), 0xe5c4},
        {QStringLiteral("expandMore"), 0xe5cf},  {QStringLiteral("expandLess"), 0xe5ce},
        {QStringLiteral("info"), 0xe88e},        {QStringLiteral("hourglass"), 0xe88b},
        {QStringLiteral("pause"), 0xe034},
    };
    return codes;
}

}  // namespace

BrivelTheme::BrivelTheme(QObject* parent) : QObject(parent) {}

QString BrivelTheme::iconFamily() {
    // The lambda runs on the first call only and its result is kept even when empty, so a failed
    // load is not tried again. That first call needs an existing QGuiApplication, on which the
    // font database depends.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral(":/brivel/fonts/MaterialIcons-Regular.ttf"));
        // A failed load gives the id -1, which has no families; hence the test before first().
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

QString BrivelTheme::icon(const QString& name) {
    const auto code = iconCodes().constFind(name);
    // Both iterators come from the same static table, so they can be compared. "add" gives the
    // single character U+E145; "Add" gives an empty text, because keys are case-sensitive.
    return code == iconCodes().cend() ? QString() : QString(QChar(*code));
}

QStringList BrivelTheme::iconNames() {
    // QHash keeps no order, so the names may come in a different sequence from one run to the
    // next.
    return iconCodes().keys();
}
