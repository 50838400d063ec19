// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <variant>

// A value that crosses a method channel. It is immutable once built and cheap to copy (lists
// and maps are shared). The kinds are those of the standard method codec; int32 and int64
// stay distinct so that a value keeps its wire form through a round trip.
class ChannelValue {
public:
    enum class Type {
        Null,
        Bool,
        Int32,
        Int64,
        Double,
        String,
        Bytes,
        Int32Array,
        Int64Array,
        Float64Array,
        List,
        Map,
    };

    using List = QList<ChannelValue>;
    class Map;

    ChannelValue() = default;
    ChannelValue(std::nullptr_t) {}
    ChannelValue(bool value) : value_(value) {}
    ChannelValue(int value) : value_(qint32(value)) {}
    ChannelValue(qint64 value) : value_(value) {}
    ChannelValue(double value) : value_(value) {}
    ChannelValue(QString value) : value_(std::move(value)) {}
    ChannelValue(const char16_t* value) : value_(QString::fromUtf16(value)) {}
    ChannelValue(QByteArray value) : value_(std::move(value)) {}
    ChannelValue(List value);
    ChannelValue(Map value);
    // A narrow string literal would silently become a boolean; say u"..." instead.
    ChannelValue(const char*) = delete;

    // An integer in the smallest wire form that holds it, as the codec's writers do.
    static ChannelValue integer(qint64 value);
    static ChannelValue int32Array(QList<qint32> values);
    static ChannelValue int64Array(QList<qint64> values);
    static ChannelValue float64Array(QList<double> values);

    Type type() const { return Type(value_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt32() const { return type() == Type::Int32; }
    bool isInt64() const { return type() == Type::Int64; }
    // int32 or int64.
    bool isInt() const { return isInt32() || isInt64(); }
    bool isDouble() const { return type() == Type::Double; }
    // Any integer or double.
    bool isNumber() const { return isInt() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isBytes() const { return type() == Type::Bytes; }
    bool isList() const { return type() == Type::List; }
    bool isMap() const { return type() == Type::Map; }

    // Typed getters. Each requires its kind (check with isX() first); a getter called on a
    // value of another kind throws std::bad_variant_access.
    bool toBool() const { return std::get<bool>(value_); }
    // int32 or int64, widened.
    qint64 toInt() const;
    double toDouble() const { return std::get<double>(value_); }
    // Any integer or double, as a double.
    double toNumber() const;
    const QString& toString() const { return std::get<QString>(value_); }
    const QByteArray& toBytes() const { return std::get<QByteArray>(value_); }
    const QList<qint32>& toInt32Array() const { return std::get<Int32Array>(value_).values; }
    const QList<qint64>& toInt64Array() const { return std::get<Int64Array>(value_).values; }
    const QList<double>& toFloat64Array() const { return std::get<Float64Array>(value_).values; }
    const List& toList() const { return *std::get<std::shared_ptr<const List>>(value_); }
    const Map& toMap() const { return *std::get<std::shared_ptr<const Map>>(value_); }

    // The entry of a map under a text key; nullptr when this is not a map or has no such key.
    const ChannelValue* find(QStringView key) const;

    // Structural equality: same kind, same contents, maps in the same order. NaN equals NaN.
    bool operator==(const ChannelValue& other) const;

    // A short readable rendering for test failures and debugging.
    QString debugText() const;

private:
    template <typename T>
    struct TypedArray {
        QList<T> values;
    };
    using Int32Array = TypedArray<qint32>;
    using Int64Array = TypedArray<qint64>;
    using Float64Array = TypedArray<double>;

    std::variant<std::monostate, bool, qint32, qint64, double, QString, QByteArray, Int32Array,
                 Int64Array, Float64Array, std::shared_ptr<const List>, std::shared_ptr<const Map>>
        value_;
};

// A map under construction or as received: entries keep the order in which they were first
// inserted. Keys are values; the channels of this program use text keys.
class ChannelValue::Map {
public:
    using Entry = std::pair<ChannelValue, ChannelValue>;

    Map() = default;
    Map(std::initializer_list<std::pair<QString, ChannelValue>> entries);

    // Sets the value under a key: an existing key keeps its place, a new key goes last.
    Map& insert(ChannelValue key, ChannelValue value);

    const ChannelValue* find(const ChannelValue& key) const;
    const ChannelValue* find(QStringView key) const;
    bool contains(QStringView key) const { return find(key) != nullptr; }

    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    QList<Entry>::const_iterator begin() const { return entries_.cbegin(); }
    QList<Entry>::const_iterator end() const { return entries_.cend(); }

    bool operator==(const Map& other) const { return entries_ == other.entries_; }

private:
    // The decoder checks keys for repeats itself and appends without a lookup.
    friend class StandardCodecReader;

    QList<Entry> entries_;
};
