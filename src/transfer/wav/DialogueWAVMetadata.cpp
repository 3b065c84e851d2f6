// DialogueWAV: bext and iXML payloads rewritten so that they stay true for an extracted copy.
#include "transfer/wav/DialogueWAV.h"

#include <limits>
#include <set>

namespace lumeret::DialogueWAV {

using namespace wavbytes;

namespace {

// 16 MiB. A larger iXML chunk is not loaded for track names in updateBext, nor examined by
// ixmlStatus.
constexpr uint64_t metadataLimit = 16'777'216;

// One description line split up: "sTRK3=Boom" becomes prefix "sTRK", number 3 and value "Boom".
struct TrackField {
    QString prefix;
    int64_t number;
    QString value;
};

// Matches the prefix case-sensitively and reads the number between it and the first '='. In
// "sTRK12=A=B" the '=' is at 6, so two characters from position 4 give 12, and the value keeps the
// second '=' as "A=B". A line that yields nullopt is treated by updateBext as ordinary text and
// kept verbatim.
std::optional<TrackField> trackField(const QString& line) {
    QString prefix;
    if (line.startsWith(QLatin1String("sTRK"))) {
        prefix = QStringLiteral("sTRK");
    } else if (line.startsWith(QLatin1String("dTRK"))) {
        prefix = QStringLiteral("dTRK");
    } else {
        return std::nullopt;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Also covers a missing '=', for which indexOf gives -1. Without this the length passed to
    // mid() would be negative.
    if (equals < 4) return std::nullopt;
    const auto number = parseInt(QStringView(line).mid(4, equals - 4));
    if (!number || *number <= 0) return std::nullopt;
    return TrackField{prefix, *number, line.mid(equals + 1)};
}

// Opening tag of `tag` and the first closing tag after it, case-insensitive: the positions of the
// text between them.
std::optional<std::pair<qsizetype, qsizetype>> tagInterior(const QString& tag, const QString& xml) {
    // The tag must be written without attributes to match. Unlike xmlTag, the result is untrimmed
    // positions, which is what an in-place replacement needs.
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const qsizetype start = xml.indexOf(open, 0, Qt::CaseInsensitive);
    if (start < 0) return std::nullopt;
    const qsizetype end = xml.indexOf(QLatin1String("</") + tag + QLatin1Char('>'), start + open.size(), Qt::CaseInsensitive);
    if (end < 0) return std::nullopt;
    return std::pair{start + open.size(), end};
}

}  // namespace

std::optional<IXMLDocument> parseIXML(const QByteArray& data) { return parseIXMLPayload(data); }

// Callers pass the padding count found when the payload was parsed, so that many spaces follow the
// text again. The total length can still differ from the source, because the text itself may have
// grown or shrunk.
QByteArray encodedIXML(const QString& xml, int paddingCount) {
    QByteArray encoded = xml.toUtf8();
    if (paddingCount > 0) encoded.append(QByteArray(paddingCount, ' '));
    return encoded;
}

// Keys are the zero-based channel positions produced by xmlTracks, while entry.channel keeps
// CHANNEL_INDEX as written in the XML. FUNCTION stands in when a track has no NAME, and either
// field may stay empty.
std::map<int, TrackMapEntry> ixmlTrackMap(const QString& xml) {
    std::map<int, TrackMapEntry> map;
    for (const auto& [key, element] : xmlTracks(xml, true)) {
        TrackMapEntry entry;
        if (const auto channel = xmlTag(QStringLiteral("CHANNEL_INDEX"), element)) entry.channel = parseInt(*channel);
        entry.name = xmlTag(QStringLiteral("NAME"), element);
        if (!entry.name) entry.name = xmlTag(QStringLiteral("FUNCTION"), element);
        map[key] = entry;
    }
    return map;
}

// Changes the first occurrence only, and leaves the XML alone if the tag is absent. The value is
// inserted without escaping, so it must already be valid XML text; the callers here pass decimal
// numbers.
void replaceXMLTag(const QString& tag, const QString& value, QString& xml) {
    if (const auto interior = tagInterior(tag, xml)) {
        xml.replace(interior->first, interior->second - interior->first, value);
    }
}

// Index is the one-based position in the extracted file. Both tags get the same number, and a tag
// the track lacks is not added.
QString reindexTrack(const QString& track, int index) {
    QString result = track;
    replaceXMLTag(QStringLiteral("INTERLEAVE_INDEX"), QString::number(index), result);
    replaceXMLTag(QStringLiteral("CHANNEL_INDEX"), QString::number(index), result);
    return result;
}

// Shifts the time reference first, then tries to renumber the sTRK/dTRK lines of the description.
// The channels vector holds zero-based source channels in output order. The description is
// replaced only if the whole rewrite succeeds; each early return after the shift leaves its old
// text in place.
void updateBext(QByteArray& bext, uint64_t offsetFrames, const std::vector<int>& channels, int sourceChannels,
                const std::optional<Chunk>& ixmlChunk, WAVFileHandle& input) {
    // The time reference takes the eight bytes from 338 to 345, so a shorter payload has no
    // complete one and is left untouched.
    if (bext.size() < 346) return;
    const uint64_t reference = u64(bext, 338);
    // Comparing against the maximum minus the offset keeps the test itself from wrapping around.
    if (reference > std::numeric_limits<uint64_t>::max() - offsetFrames) {
        throw DialogueWAVError::invalid(QString::fromUtf8("BEXT TimeReference desborda al aplicar el fragmento."));
    }
    put64(reference + offsetFrames, bext, 338);

    // With the full set of channels in source order the existing lines still hold. For a
    // four-channel source, {0,1,2,3} stops here, while {0,1} and {1,0,2,3} both need new lines.
    bool allInOrder = int(channels.size()) == sourceChannels;
    for (size_t k = 0; allInOrder && k < channels.size(); ++k) allInOrder = channels[k] == int(k);
    if (allInOrder) return;

    const QByteArrayView field = QByteArrayView(bext).first(256);
    // The field may use all 256 bytes, in which case there is no terminator to find.
    const qsizetype nul = field.indexOf('\0');
    const QByteArrayView descriptionBytes = nul < 0 ? field : field.first(nul);
    const auto utf8 = decodeUtf8(descriptionBytes);
    // Remembered so the new text is written back in the encoding it was read with. Latin-1 accepts
    // any byte sequence, so the fallback cannot fail.
    const bool isUtf8 = utf8.has_value();
    const QString description = isUtf8 ? *utf8 : QString::fromLatin1(descriptionBytes);
    const QStringList lines = description.split(QStringLiteral("\r\n"));

    const QStringList prefixes{QStringLiteral("sTRK"), QStringLiteral("dTRK")};
    // If a number is repeated under one prefix, the last value wins. firstLine keeps the earliest
    // line of each prefix, because that is where the rebuilt block goes.
    std::map<QString, std::map<int64_t, QString>> values;
    std::map<QString, qsizetype> firstLine;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto track = trackField(lines[i])) {
            values[track->prefix][track->number] = track->value;
            firstLine.try_emplace(track->prefix, i);
        }
    }
    if (values.empty()) return;

    std::map<int, TrackMapEntry> ixmlMap;
    if (ixmlChunk && ixmlChunk->size <= metadataLimit) {
        try {
            input.seek(ixmlChunk->payloadOffset);
            const QByteArray payload = readExactly(input, int64_t(ixmlChunk->size));
            if (const auto xml = decodeUtf8(payload)) ixmlMap = ixmlTrackMap(*xml);
        } catch (...) {
            // Track names are a best effort; the cut goes on without them.
        }
    }

    std::map<QString, QStringList> newValues;
    for (const QString& prefix : prefixes) {
        const auto found = values.find(prefix);
        if (found == values.end()) continue;
        const auto& byNumber = found->second;
        QStringList perChannel;
        // Sources for a name, in order of preference: the iXML track, the line numbered c + 1, the
        // line matching the track's CHANNEL_INDEX, and lastly the line's rank among the numbers.
        // Channel 2 therefore looks for sTRK3 before trying anything looser.
        for (int c : channels) {
            std::optional<QString> value;
            const auto entry = ixmlMap.find(c);
            if (entry != ixmlMap.end() && entry->second.name) value = entry->second.name;
            if (!value) {
                if (const auto v = byNumber.find(int64_t(c) + 1); v != byNumber.end()) value = v->second;
            }
            if (!value && entry != ixmlMap.end() && entry->second.channel) {
                if (const auto v = byNumber.find(*entry->second.channel); v != byNumber.end()) value = v->second;
            }
            // Rank is used only when there are exactly as many lines as source channels. With two
            // channels and lines sTRK5 and sTRK6, channel 0 takes sTRK5 and channel 1 takes sTRK6,
            // since the map iterates in ascending order.
            if (!value && int64_t(byNumber.size()) == sourceChannels && c >= 0 && c < sourceChannels) {
                value = std::next(byNumber.begin(), c)->second;
            }
            // One channel without a name abandons the rewrite for both prefixes, so a partly
            // renumbered list is not written.
            if (!value) return;
            perChannel.append(*value);
        }
        newValues[prefix] = perChannel;
    }

    QStringList rebuilt;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto track = trackField(lines[i]);
        if (!track) {
            rebuilt.append(lines[i]);
            continue;
        }
        // The first line of a prefix expands into the complete new list and its later lines are
        // dropped, while other lines keep their order. Without iXML names, sTRK1=Boom, sTRK2=Lav,
        // sTRK3=Plant and channels {2,0} give sTRK1=Plant, sTRK2=Boom.
        if (firstLine[track->prefix] != i) continue;
        const QStringList& perChannel = newValues[track->prefix];
        for (qsizetype k = 0; k < perChannel.size(); ++k) {
            rebuilt.append(track->prefix + QString::number(k + 1) + QLatin1Char('=') + perChannel[k]);
        }
    }
    const QString newText = rebuilt.join(QStringLiteral("\r\n"));
    QByteArray encoded;
    if (isUtf8) {
        encoded = newText.toUtf8();
    } else {
        for (QChar c : newText) {
            if (c.unicode() > 0xFF) return;  // not representable without loss
        }
        encoded = newText.toLatin1();
    }
    // The limit applies to encoded bytes, not characters. Text that does not fit is discarded
    // rather than cut short.
    if (encoded.size() > 256) return;
    QByteArray newField = encoded;
    // Filling up to 256 bytes keeps the later fields at their offsets, including the time
    // reference at 338, and clears what remained of a longer old description.
    newField.append(QByteArray(256 - encoded.size(), '\0'));
    bext.replace(0, 256, newField);
}

// Renumbers or removes the track list, then shifts the time stamps. A payload that cannot be
// parsed is returned byte for byte.
QByteArray updateIXML(const QByteArray& data, const std::vector<int>& channels, uint64_t offsetFrames) {
    const auto document = parseIXML(data);
    if (!document) return data;
    QString xml = document->xml;

    const QString openList = QStringLiteral("<TRACK_LIST>");
    const QString closeList = QStringLiteral("</TRACK_LIST>");
    const qsizetype listStart = xml.indexOf(openList, 0, Qt::CaseInsensitive);
    const qsizetype listEnd =
        listStart < 0 ? -1 : xml.indexOf(closeList, listStart + openList.size(), Qt::CaseInsensitive);
    if (listStart >= 0 && listEnd >= 0) {
        const QString content = xml.mid(listStart + openList.size(), listEnd - listStart - openList.size());
        const auto tracks = xmlTracks(content, false);
        const auto countText = xmlTag(QStringLiteral("TRACK_COUNT"), content);
        const auto count = countText ? parseInt(*countText) : std::nullopt;
        bool keep = true;
        if (count && *count > 0) {
            // A positive TRACK_COUNT must equal both the number of tracks found and the highest
            // index. Count 3 with indexes 1, 2, 3 passes; with 1, 2, 4 the highest key is 3, and 3
            // + 1 differs from 3, so the list goes.
            keep = !tracks.empty() && *count == int64_t(tracks.size()) && *count == int64_t(tracks.rbegin()->first) + 1;
        }
        // Each requested channel needs its own track; the at() call below relies on this.
        for (size_t k = 0; keep && k < channels.size(); ++k) keep = tracks.count(channels[k]) > 0;
        QString replacement;
        if (keep) {
            // The list is built anew from the count and the chosen TRACK elements, so anything
            // else that stood between the list tags is not carried over.
            replacement = QStringLiteral("<TRACK_LIST><TRACK_COUNT>") + QString::number(channels.size()) +
                          QStringLiteral("</TRACK_COUNT>");
            for (size_t k = 0; k < channels.size(); ++k) {
                replacement += reindexTrack(tracks.at(channels[k]), int(k + 1));
            }
            replacement += closeList;
        }
        // When the list was not kept, the replacement is empty and the whole element disappears
        // instead of describing the wrong channels.
        xml.replace(listStart, listEnd + closeList.size() - listStart, replacement);
    }

    if (offsetFrames != 0) {
        const QString referenceTag = QStringLiteral("BWF_TIME_REFERENCE");
        if (const auto text = xmlTag(referenceTag, xml)) {
            // A value that is not a number is left as it stands, whereas a valid one that would
            // overflow aborts with an exception.
            if (const auto value = parseUInt64(*text)) {
                if (const auto interior = tagInterior(referenceTag, xml)) {
                    if (*value > std::numeric_limits<uint64_t>::max() - offsetFrames) {
                        throw DialogueWAVError::invalid(
                            QString::fromUtf8("iXML BWF_TIME_REFERENCE desborda al aplicar el fragmento."));
                    }
                    xml.replace(interior->first, interior->second - interior->first,
                                QString::number(*value + offsetFrames));
                }
            }
        }
        const QString loTag = QStringLiteral("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO");
        const QString hiTag = QStringLiteral("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI");
        const auto loText = xmlTag(loTag, xml);
        const auto hiText = xmlTag(hiTag, xml);
        // Marks a half that is missing or unreadable. It fails the 32-bit range test below, so the
        // stamp changes only when both halves are usable.
        const uint64_t invalid = std::numeric_limits<uint64_t>::max();
        const uint64_t lo = loText ? parseUInt64(*loText).value_or(invalid) : invalid;
        const uint64_t hi = hiText ? parseUInt64(*hiText).value_or(invalid) : invalid;
        if (lo <= 0xFFFFFFFFu && hi <= 0xFFFFFFFFu) {
            const uint64_t value = hi << 32 | lo;
            if (value > std::numeric_limits<uint64_t>::max() - offsetFrames) {
                throw DialogueWAVError::invalid(
                    QString::fromUtf8("iXML TIMESTAMP_SAMPLES_SINCE_MIDNIGHT desborda al aplicar el fragmento."));
            }
            // Adding to the joined 64-bit value carries between the halves. With HI 0, LO
            // 4294967295 and an offset of 1, the result is LO 0 and HI 1.
            const uint64_t shifted = value + offsetFrames;
            replaceXMLTag(loTag, QString::number(shifted & 0xFFFFFFFFu), xml);
            replaceXMLTag(hiTag, QString::number(shifted >> 32), xml);
        }
    }
    return encodedIXML(xml, document->paddingCount);
}

// An empty result means there is nothing to report, which includes having no iXML chunk, one above
// metadataLimit or one that cannot be read. Only the first iXML chunk is looked at.
QString ixmlStatus(const Parsed& source, WAVFileHandle& input) {
    const Chunk* ixml = nullptr;
    for (const Chunk& chunk : source.chunks) {
        if (chunk.id == QLatin1String("iXML")) {
            ixml = &chunk;
            break;
        }
    }
    if (!ixml || ixml->size > metadataLimit) return {};
    QByteArray payload;
    try {
        input.seek(ixml->payloadOffset);
        payload = readExactly(input, int64_t(ixml->size));
    } catch (...) {
        return {};
    }
    const auto document = parseIXML(payload);
    if (!document) return QString::fromUtf8(" iXML malformado preservado byte a byte; campos iXML no transformados.");
    const QString& xml = document->xml;
    const qsizetype start = xml.indexOf(QStringLiteral("<TRACK_LIST>"), 0, Qt::CaseInsensitive);
    if (start < 0) return {};
    // 12 is the length of "<TRACK_LIST>".
    const qsizetype end = xml.indexOf(QStringLiteral("</TRACK_LIST>"), start + 12, Qt::CaseInsensitive);
    if (end < 0) return {};
    const QString content = xml.mid(start + 12, end - start - 12);
    const auto tracks = xmlTracks(content, false);
    const auto countText = xmlTag(QStringLiteral("TRACK_COUNT"), content);
    const auto count = countText ? parseInt(*countText) : std::nullopt;
    if (count && *count > 0 && !tracks.empty() && *count == int64_t(tracks.size()) &&
        *count == int64_t(tracks.rbegin()->first) + 1) {
        return {};
    }
    return QString::fromUtf8(" TRACK_LIST incompleto eliminado; otros campos iXML preservados.");
}

}  // namespace lumeret::DialogueWAV
