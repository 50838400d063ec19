// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The label pipeline is built twice from the same sources: for the program, with Qt's byte arrays
// and strings in its interface; and with BRIVEL_LABEL_STANDALONE, for the command-line tool, with
// the standard library's only, so that the tool starts without loading Qt at all. The types and
// the few operations that differ between the two are here.

#include <cstdint>
#include <string>

#if defined(BRIVEL_LABEL_STANDALONE)

#include <exception>

namespace label {

using qint64 = long long;
using qint32 = int;
using quint32 = unsigned int;
using quint64 = unsigned long long;
using uchar = unsigned char;

// Bytes of a file or a raster.
using Bytes = std::string;
// A message or a text for the user, in UTF-8.
using Text = std::string;

inline Bytes uninitializedBytes(qint64 size) {
    return Bytes(std::size_t(size), '\0');
}

inline qint64 sizeOf(const Bytes& bytes) {
    return qint64(bytes.size());
}

inline Text textOf(const std::string& utf8) {
    return utf8;
}

inline std::string utf8Of(const Text& text) {
    return text;
}

// The code points of a text; an unreadable UTF-8 sequence gives U+FFFD.
std::u32string codePointsOf(const Text& text);

// Base of the pipeline's errors: a complete French sentence for the user.
class ErrorBase : public std::exception {
public:
    explicit ErrorBase(Text message) : message_(std::move(message)) {}
    const Text& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Text message_;
};

}  // namespace label

#define LABEL_TEXT(literal) ::label::Text(literal)

#else

#include "channel/error.h"

#include <QByteArray>
#include <QString>

namespace label {

using Bytes = QByteArray;
using Text = QString;

inline Bytes uninitializedBytes(qint64 size) {
    return QByteArray(size, Qt::Uninitialized);
}

inline qint64 sizeOf(const Bytes& bytes) {
    return bytes.size();
}

inline Text textOf(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

inline std::string utf8Of(const Text& text) {
    return text.toStdString();
}

inline std::u32string codePointsOf(const Text& text) {
    return text.toStdU32String();
}

using ErrorBase = ::Error;

}  // namespace label

#define LABEL_TEXT(literal) QStringLiteral(literal)

#endif
