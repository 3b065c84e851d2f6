#include "catalogue/store/internal/RecordCodec.h"

#include <QChar>

namespace lumeret {

namespace {

bool isSpaceOrTab(char32_t c) { return c == U'\t' || QChar::category(c) == QChar::Separator_Space; }

QString trimmedChannelName(const QString& name) {
    // A line feed becomes a space, so at either end it is trimmed too.
    const auto trimmable = [](QChar c) { return c == QLatin1Char('\n') || isSpaceOrTab(c.unicode()); };
    qsizetype begin = 0;
    qsizetype end = name.size();
    // Channel names are short; surrogate pairs are never spaces, so code units suffice here. Const
    // access keeps the common, clean name from being copied.
    while (begin < end && trimmable(name.at(begin))) {
        ++begin;
    }
    while (end > begin && trimmable(name.at(end - 1))) {
        --end;
    }
    QString cleaned = name.mid(begin, end - begin);
    if (cleaned.contains(QLatin1Char('\n'))) {
        cleaned.replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    return cleaned;
}

}  // namespace

std::optional<QString> RecordCodec::encodeChannelNames(const QStringList& names) {
    QStringList cleaned;
    bool anyName = false;
    for (const QString& name : names) {
        cleaned.append(trimmedChannelName(name));
        anyName = anyName || !cleaned.constLast().isEmpty();
    }
    if (!anyName) {
        return std::nullopt;
    }
    return cleaned.join(QLatin1Char('\n'));
}

QStringList RecordCodec::decodeChannelNames(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) {
        return {};
    }
    return text->split(QLatin1Char('\n'));
}

QString RecordCodec::encodeMetadata(const SoundMetadata& metadata) {
    // Most files carry no metadata; skip the JSON writer for them (it writes the same text).
    if (metadata.isEmpty()) {
        return QStringLiteral("{}");
    }
    return metadata.toJson();
}

std::optional<SoundMetadata> RecordCodec::decodeMetadata(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    // Most rows carry no metadata; skip the parser for them.
    if (*text == QLatin1String("{}")) {
        return SoundMetadata{};
    }
    return SoundMetadata::fromJson(*text);
}

AudioRecord RecordCodec::decodeRecord(const Statement& statement) {
    AudioRecord record;
    record.id = statement.int64(0);
    record.libraryID = statement.int64(1);
    record.libraryName = statement.text(2);
    record.path = statement.text(3);
    record.filename = statement.text(4);
    record.fileExtension = statement.text(5);
    record.fileSize = statement.int64(6);
    record.modifiedAt = statement.real(7);
    if (!statement.isNull(8)) {
        record.duration = statement.real(8);
    }
    if (!statement.isNull(9)) {
        record.sampleRate = statement.real(9);
    }
    if (!statement.isNull(10)) {
        record.bitDepth = statement.int32(10);
    }
    if (!statement.isNull(11)) {
        record.channels = statement.int32(11);
    }
    record.description = statement.optionalText(12);
    record.scene = statement.optionalText(13);
    record.take = statement.optionalText(14);
    record.channelNames = decodeChannelNames(statement.optionalText(15));
    record.isFavorite = !statement.isNull(16) && statement.int32(16) != 0;
    record.useCount = statement.int64(17);
    if (!statement.isNull(18)) {
        record.metadata = decodeMetadata(statement.text(18)).value_or(SoundMetadata{});
    }
    return record;
}

}  // namespace lumeret
