// SPDX-License-Identifier: GPL-3.0-or-later
#include "models/printer.h"

#include "channel/printer_channel.h"
#include "errors.h"

namespace {

// Reads channel reply maps into LocalPrinter, PreparedLabel, PrintReceipt and JournalAttempt. Each
// fromMap() wraps its map in a Fields, which refuses a value that is not a map, then takes one
// typed value per key. A missing key or a wrong type throws a TypeError in French that names the
// key and the record; kindName() supplies the word for the type received. Two readings are
// lenient: an optional text and a state with an unknown name.
QString kindName(const ChannelValue& value) {
    switch (value.type()) {
        case ChannelValue::Type::Null:
            return QStringLiteral("nul");
        case ChannelValue::Type::Bool:
            return QStringLiteral("booléen");
        case ChannelValue::Type::Int32:
        case ChannelValue::Type::Int64:
            return QStringLiteral("entier");
        case ChannelValue::Type::Double:
            return QStringLiteral("nombre");
        case ChannelValue::Type::String:
            return QStringLiteral("texte");
        case ChannelValue::Type::Bytes:
            return QStringLiteral("octets");
        case ChannelValue::Type::Int32Array:
        case ChannelValue::Type::Int64Array:
        case ChannelValue::Type::Float64Array:
            return QStringLiteral("tableau de nombres");
        case ChannelValue::Type::List:
            return QStringLiteral("liste");
        case ChannelValue::Type::Map:
            return QStringLiteral("table");
    }
    // Reached only by a value outside the cases above. Having no default lets compilers warn when
    // a new enumerator is left out.
    return {};
}

// Reads the keys of one reply map, naming the record in its errors.
class Fields {
public:
    Fields(const ChannelValue& value, const char16_t* record)
        : record_(QString::fromUtf16(record)) {
        // Throwing here lets the readers below use map_ without testing it for null.
        if (!value.isMap()) {
            throw TypeError(QStringLiteral("Réponse de l’imprimante invalide : %1 attendu sous "
                                           "forme de table, reçu %2.")
                                .arg(record_, kindName(value)));
        }
        map_ = &value.toMap();
    }

    QString text(const QString& key) const {
        return typed(key, &ChannelValue::isString, u"texte").toString();
    }

    // A text that may be missing or null: the empty text then.
    QString optionalText(const QString& key) const {
        // Only absence and null are forgiven: a number under this key still throws.
        const ChannelValue* value = map_->find(QStringView(key));
        if (value == nullptr || value->isNull()) {
            return QString();
        }
        if (!value->isString()) {
            wrongType(key, u"texte", *value);
        }
        return value->toString();
    }

    // A print's state, a text: one the application does not know reads as NeedsReview, the
    // careful reading of an outcome.
    AttemptState state(const QString& key) const {
        // The fallback covers an unknown name only. A state that is missing or is not a text
        // throws in text() first.
        return fromText<AttemptState>(text(key)).value_or(AttemptState::NeedsReview);
    }

    bool boolean(const QString& key) const {
        return typed(key, &ChannelValue::isBool, u"booléen").toBool();
    }

    // Any number, integer or not.
    double number(const QString& key) const {
        // A width sent as the integer 50 therefore reads as 50.0.
        return typed(key, &ChannelValue::isNumber, u"nombre").toNumber();
    }

    QByteArray bytes(const QString& key) const {
        return typed(key, &ChannelValue::isBytes, u"octets").toBytes();
    }

private:
    // The value under a key that must be present and pass isType; expected names the type in
    // the error.
    const ChannelValue& typed(const QString& key, bool (ChannelValue::*isType)() const,
                              const char16_t* expected) const {
        // A key present with a null value gets past the missing-key test and fails the type test,
        // so its error says "reçu nul" and not "manque".
        const ChannelValue* value = map_->find(QStringView(key));
        if (value == nullptr) {
            throw TypeError(QStringLiteral("Réponse de l’imprimante invalide : « %1 » manque "
                                           "dans %2.")
                                .arg(key, record_));
        }
        // isType points to one of ChannelValue's own tests, so this one function serves text,
        // boolean, number and bytes. They convert only after it returns, when the type is known to
        // match.
        if (!(value->*isType)()) {
            wrongType(key, expected, *value);
        }
        return *value;
    }

    // Declared noreturn because its callers carry on as if the type were right: optionalText() and
    // typed() have no return after calling it.
    [[noreturn]] void wrongType(const QString& key, const char16_t* expected,
                                const ChannelValue& value) const {
        throw TypeError(QStringLiteral("Réponse de l’imprimante invalide : « %1 » de %2 doit "
                                       "être de type %3, reçu %4.")
                            .arg(key, record_, QString::fromUtf16(expected), kindName(value)));
    }

    QString record_;
    // Borrowed from the value given to the constructor, which must outlive this object. Each
    // fromMap() keeps its Fields local, within the life of its argument.
    const ChannelValue::Map* map_ = nullptr;
};

}  // namespace

namespace key = printer_channel::key;

LocalPrinter LocalPrinter::fromMap(const ChannelValue& map) {
    const Fields fields(map, u"LocalPrinter");
    // Braced initialisers run in the order written, so with several bad fields the error names the
    // first one listed here.
    return LocalPrinter{
        .id = fields.text(key::id),
        .name = fields.text(key::name),
        .accessible = fields.boolean(key::accessible),
        .error = fields.optionalText(key::error),
        .issue = fields.optionalText(key::issue),
    };
}

PreparedLabel PreparedLabel::fromMap(const ChannelValue& map) {
    // All five fields are required: a reply lacking one throws, and no partly filled label is
    // returned.
    const Fields fields(map, u"PreparedLabel");
    return PreparedLabel{
        .id = fields.text(key::id),
        .name = fields.text(key::name),
        .preview = fields.bytes(key::preview),
        .widthMM = fields.number(key::widthMM),
        .heightMM = fields.number(key::heightMM),
    };
}

PrintReceipt PrintReceipt::fromMap(const ChannelValue& map) {
    const Fields fields(map, u"PrintReceipt");
    // Unlike in LocalPrinter, the error text is required: a receipt with that key absent or null
    // throws, whatever its state.
    return PrintReceipt{
        .state = fields.state(key::state),
        .attemptId = fields.text(key::attemptID),
        .error = fields.text(key::error),
    };
}

JournalAttempt JournalAttempt::fromMap(const ChannelValue& map) {
    // The time stays the text received; it is not parsed here.
    const Fields fields(map, u"JournalAttempt");
    return JournalAttempt{
        .attemptId = fields.text(key::attemptID),
        .state = fields.state(key::state),
        .at = fields.text(key::at),
    };
}
