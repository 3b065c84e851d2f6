#pragma once

#include <QString>

#include <optional>

namespace lumeret {

// UCS and descriptive metadata of a sound. Stored as a JSON object whose keys are the field names.
struct SoundMetadata {
    std::optional<QString> category;
    std::optional<QString> subcategory;
    std::optional<QString> catID;
    std::optional<QString> subID;
    std::optional<QString> fxName;
    std::optional<QString> intExt;
    std::optional<QString> notes;
    std::optional<QString> keywords;
    std::optional<QString> designer;
    std::optional<QString> location;
    std::optional<QString> microphone;

    // The present fields, in declaration order, joined with one space (empty fields keep their place).
    QString searchableText() const;

    // One string member per present field; absent fields are omitted.
    QString toJson() const;
    // Any member order; a missing member or null is absent; unknown members are ignored. Fails
    // (nullopt) when the text is not an object or a known member holds anything but a string.
    static std::optional<SoundMetadata> fromJson(const QString& text);

    bool isEmpty() const;

    friend bool operator==(const SoundMetadata& a, const SoundMetadata& b);
    friend bool operator!=(const SoundMetadata& a, const SoundMetadata& b) { return !(a == b); }
};

}  // namespace lumeret
