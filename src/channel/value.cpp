// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel/value.h"

#include <QStringList>
#include <cmath>
#include <limits>

// Builds, compares, prints and looks up channel values, each holding one of several types in
// value_. Lists and maps sit behind a shared pointer to const, so copies of a value share them and
// cannot change them through it. Equality is strict about type, and map lookup and insertion rest
// on it, so a change to operator== also changes which keys count as the same. Maps are flat lists
// of entries in insertion order, searched from the front.
ChannelValue::ChannelValue(List value) : value_(std::make_shared<const List>(std::move(value))) {}

ChannelValue::ChannelValue(Map value) : value_(std::make_shared<const Map>(std::move(value))) {}

// Picks the narrowest integer type: 2147483647 becomes an Int32, 2147483648 an Int64. As equality
// compares types, an Int64 holding 5 does not equal integer(5).
ChannelValue ChannelValue::integer(qint64 value) {
    if (value >= std::numeric_limits<qint32>::min() &&
        value <= std::numeric_limits<qint32>::max()) {
        return ChannelValue(int(value));
    }
    return ChannelValue(value);
}

ChannelValue ChannelValue::int32Array(QList<qint32> values) {
    ChannelValue result;
    result.value_ = Int32Array{std::move(values)};
    return result;
}

ChannelValue ChannelValue::int64Array(QList<qint64> values) {
    ChannelValue result;
    result.value_ = Int64Array{std::move(values)};
    return result;
}

ChannelValue ChannelValue::float64Array(QList<double> values) {
    ChannelValue result;
    result.value_ = Float64Array{std::move(values)};
    return result;
}

// Widens an Int32, so callers need not tell the two integer types apart. For a value that is
// neither, std::get throws std::bad_variant_access.
qint64 ChannelValue::toInt() const {
    if (isInt32()) {
        return std::get<qint32>(value_);
    }
    return std::get<qint64>(value_);
}

double ChannelValue::toNumber() const {
    if (isDouble()) {
        return toDouble();
    }
    // Integers beyond 2^53 in magnitude may be rounded here. A value that is not a number fails in
    // toInt().
    return double(toInt());
}

// A value that is not a map gives nullptr, like a missing key. The pointer refers to an entry
// inside the shared map, so it must not be used once no value holds that map.
const ChannelValue* ChannelValue::find(QStringView key) const {
    return isMap() ? toMap().find(key) : nullptr;
}

namespace {

// NaN equals NaN here, unlike with ==, so a value equals its own copy and a NaN map key can be
// found again. 0.0 and -0.0 count as equal.
bool sameDouble(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Comparing the QLists with == would make two arrays with NaN at the same place unequal.
bool sameDoubles(const QList<double>& a, const QList<double>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameDouble(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ChannelValue::operator==(const ChannelValue& other) const {
    // With the types known to match, the getters below can be called on both sides. It also keeps
    // Int32 1 and Int64 1 apart.
    if (type() != other.type()) {
        return false;
    }
    switch (type()) {
        case Type::Null:
            return true;
        case Type::Bool:
            return toBool() == other.toBool();
        case Type::Int32:
        case Type::Int64:
            return toInt() == other.toInt();
        case Type::Double:
            return sameDouble(toDouble(), other.toDouble());
        case Type::String:
            return toString() == other.toString();
        case Type::Bytes:
            return toBytes() == other.toBytes();
        case Type::Int32Array:
            return toInt32Array() == other.toInt32Array();
        case Type::Int64Array:
            return toInt64Array() == other.toInt64Array();
        case Type::Float64Array:
            return sameDoubles(toFloat64Array(), other.toFloat64Array());
        case Type::List:
            return toList() == other.toList();
        case Type::Map:
            return toMap() == other.toMap();
    }
    return false;
}

namespace {

// Uses the default format of QString::number, so doubles in an array show up to six significant
// digits, not the 17 of a single double.
template <typename T>
QString joined(const QList<T>& values) {
    QStringList parts;
    for (const T& value : values) {
        parts << QString::number(value);
    }
    return parts.join(u", ");
}

}  // namespace

// The suffixes keep types apart that would print alike: 5 is an Int32, 5L an Int64 and 5d a
// double. Text is quoted but not escaped, so this form is for messages, not for parsing back.
QString ChannelValue::debugText() const {
    switch (type()) {
        case Type::Null:
            return QStringLiteral("null");
        case Type::Bool:
            return toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case Type::Int32:
            return QString::number(toInt());
        case Type::Int64:
            return QString::number(toInt()) + u'L';
        case Type::Double:
            // 17 significant digits are enough to identify any double exactly; 0.1 therefore
            // prints as 0.10000000000000001d.
            return QString::number(toDouble(), 'g', 17) + u'd';
        case Type::String:
            return u'"' + toString() + u'"';
        case Type::Bytes:
            return QStringLiteral("bytes(%1)").arg(QString::fromLatin1(toBytes().toHex()));
        case Type::Int32Array:
            return QStringLiteral("int32[%1]").arg(joined(toInt32Array()));
        case Type::Int64Array:
            return QStringLiteral("int64[%1]").arg(joined(toInt64Array()));
        case Type::Float64Array:
            return QStringLiteral("float64[%1]").arg(joined(toFloat64Array()));
        case Type::List: {
            QStringList parts;
            for (const ChannelValue& item : toList()) {
                parts << item.debugText();
            }
            return u'[' + parts.join(u", ") + u']';
        }
        case Type::Map: {
            QStringList parts;
            for (const auto& [key, value] : toMap()) {
                parts << key.debugText() + QStringLiteral(": ") + value.debugText();
            }
            return u'{' + parts.join(u", ") + u'}';
        }
    }
    return {};
}

// Goes through insert(), so a key listed twice keeps its first place and takes the last value: {a:
// 1, b: 2, a: 3} becomes {a: 3, b: 2}.
ChannelValue::Map::Map(std::initializer_list<std::pair<QString, ChannelValue>> entries) {
    for (const auto& [key, value] : entries) {
        insert(key, value);
    }
}

// Keeps keys unique by scanning for an equal one first, so its cost grows with the map. A replaced
// entry keeps its place and its original key. Adding an entry may move the others, so pointers
// from an earlier find() must not be kept across it.
ChannelValue::Map& ChannelValue::Map::insert(ChannelValue key, ChannelValue value) {
    for (Entry& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return *this;
        }
    }
    entries_.append(Entry(std::move(key), std::move(value)));
    return *this;
}

const ChannelValue* ChannelValue::Map::find(const ChannelValue& key) const {
    for (const Entry& entry : entries_) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

// Compares the text directly, without building a ChannelValue for the key. Keys of other types are
// skipped before toString() is called on them.
const ChannelValue* ChannelValue::Map::find(QStringView key) const {
    for (const Entry& entry : entries_) {
        if (entry.first.isString() && entry.first.toString() == key) {
            return &entry.second;
        }
    }
    return nullptr;
}
