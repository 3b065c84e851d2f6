/*
 * Converts a record of optional texts to one search string and to JSON and back, tests it for
 * emptiness and compares two of them. One constant table pairs a JSON key with a pointer to the
 * member that holds its value, and the methods loop over that table. A field added to the struct
 * therefore takes part in search, storage and comparison only once it has a row there.
 */
#include "catalogue/model/SoundMetadata.h"

#include "platform/text/UnicodeText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <array>
#include <utility>

namespace lumeret {

namespace {

using Member = std::optional<QString> SoundMetadata::*;

struct Field {
    const char* key;
    Member member;
};

// The row order is the word order of searchableText. Keep the array size equal to the rows: a
// larger one would add rows with a null key and member pointer, which the loops would use.
constexpr std::array<Field, 11> fields{{
    {"category", &SoundMetadata::category},
    {"subcategory", &SoundMetadata::subcategory},
    {"catID", &SoundMetadata::catID},
    {"subID", &SoundMetadata::subID},
    {"fxName", &SoundMetadata::fxName},
    {"intExt", &SoundMetadata::intExt},
    {"notes", &SoundMetadata::notes},
    {"keywords", &SoundMetadata::keywords},
    {"designer", &SoundMetadata::designer},
    {"location", &SoundMetadata::location},
    {"microphone", &SoundMetadata::microphone},
}};

}  // namespace

QString SoundMetadata::searchableText() const {
    QString text;
    bool first = true;
    for (const Field& field : fields) {
        const std::optional<QString>& value = this->*field.member;
        if (!value) {
            continue;
        }
        // Decided by a flag, not by whether text is empty: an empty first field followed by "Rain"
        // gives " Rain".
        if (!first) {
            text += QLatin1Char(' ');
        }
        text += *value;
        first = false;
    }
    return text;
}

QString SoundMetadata::toJson() const {
    QJsonObject object;
    for (const Field& field : fields) {
        if (const std::optional<QString>& value = this->*field.member) {
            object.insert(QLatin1String(field.key), *value);
        }
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<SoundMetadata> SoundMetadata::fromJson(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    SoundMetadata metadata;
    for (const Field& field : fields) {
        const QJsonValue value = object.value(QLatin1String(field.key));
        if (value.isUndefined() || value.isNull()) {
            continue;
        }
        // One wrong type drops the fields already filled by earlier rows too.
        if (!value.isString()) {
            return std::nullopt;
        }
        metadata.*field.member = value.toString();
    }
    return metadata;
}

// Presence counts, not length: {"notes":""} parses to a record that is not empty, {"notes":null}
// to one that is.
bool SoundMetadata::isEmpty() const {
    for (const Field& field : fields) {
        if ((this->*field.member).has_value()) {
            return false;
        }
    }
    return true;
}

bool operator==(const SoundMetadata& a, const SoundMetadata& b) {
    for (const Field& field : fields) {
        if (!unicodeEqual(a.*field.member, b.*field.member)) {
            return false;
        }
    }
    return true;
}

}  // namespace lumeret
