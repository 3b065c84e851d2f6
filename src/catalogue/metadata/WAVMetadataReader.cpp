/*
 * Extracts descriptive metadata from WAV files by walking their chunks once and merging what the
 * chunks say. The entry points filter by file extension, open the file and hand it to readOpened,
 * which reads only the bodies of small, relevant chunks and passes each to its own decoder. An
 * iXML body is read in two ways: an XML parser collects the USER fields, and a plain text search
 * finds the other tags even where the XML is broken. The sources are ranked after the walk, so
 * chunk order does not decide which kind of chunk supplies a value.
 */
#include "catalogue/metadata/WAVMetadataReader.h"

#include "catalogue/metadata/IXMLParser.h"
#include "catalogue/metadata/internal/HeadedFile.h"
#include "catalogue/metadata/internal/WAVMetadataWalk.h"
#include "platform/audio/ChannelLayout.h"
#include "platform/text/TextGraphemes.h"

#include <QStringDecoder>

#include <array>
#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret::WAVMetadataReader {

namespace {

// Largest chunk body loaded into memory, 2 MiB; a bigger one is stepped over by its size without
// being read.
constexpr uint32_t bodyLimit = 2'097'152;

// These three helpers do no bounds check: the caller must have made sure that 2, 4 or 8 bytes
// exist from i. The cast through uint8_t keeps bytes of 0x80 and above from being sign-extended.
uint16_t le16(QByteArrayView d, qsizetype i) { return uint16_t(uint8_t(d[i])) | uint16_t(uint8_t(d[i + 1])) << 8; }
uint32_t le32(QByteArrayView d, qsizetype i) { return uint32_t(le16(d, i)) | uint32_t(le16(d, i + 2)) << 16; }
uint64_t le64(QByteArrayView d, qsizetype i) { return uint64_t(le32(d, i)) | uint64_t(le32(d, i + 4)) << 32; }

// The choice is made for the whole text: a single invalid UTF-8 sequence sends all of it through
// Latin-1, which accepts every byte. A lone byte E9 thus becomes é. Stateless makes a sequence cut
// off at the end count as an error too.
QString decodeUtf8OrLatin1(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError has a meaning only after
    // this line.
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

// Collects the direct children of the iXML USER element, upper-cased name to trimmed text.
class XMLUserFields {
public:
    void startElement(QStringView name) {
        // Elements outside USER are not counted, and endElement ignores their ends likewise, so
        // USER is found at any nesting level.
        if (depth == 0) {
            if (name.compare(QLatin1String("USER"), Qt::CaseInsensitive) == 0) depth = 1;
            return;
        }
        if (depth == 1) {
            currentKey = name.toString().toUpper();
            currentValue.clear();
        }
        ++depth;
    }
    void characters(QStringView text) {
        // Text may arrive in several pieces, hence the appending. Text of deeper elements joins
        // the value of the enclosing child, while text directly inside USER has no key and is
        // dropped.
        if (currentKey) currentValue += text;
    }
    void endElement(QStringView) {
        if (depth < 1) return;
        // Depth 2 means that the child itself is closing, not something nested in it. Of repeated
        // names the last non-empty value stays; an empty one neither creates nor clears an entry.
        if (depth == 2 && currentKey) {
            const QString value = currentValue.trimmed();
            if (!value.isEmpty()) values[*currentKey] = value;
            currentKey.reset();
        }
        --depth;
    }

    // 0 outside USER, 1 directly inside it, 2 inside one of its children, higher for anything
    // nested deeper.
    int depth = 0;
    std::optional<QString> currentKey;
    QString currentValue;
    std::map<QString, QString> values;
};

// The two descriptions stay separate because readOpened ranks them.
struct IXMLFields {
    std::optional<QString> scene;
    std::optional<QString> take;
    std::optional<QString> userDescription;
    std::optional<QString> bwfDescription;
    SoundMetadata metadata;
    QStringList trackNames;
};

// Keys must be given in upper case, as XMLUserFields stores them.
std::optional<QString> lookup(const std::map<QString, QString>& values, const char* key) {
    const auto found = values.find(QString::fromLatin1(key));
    if (found == values.end()) return std::nullopt;
    return found->second;
}

// The CatID without its leading ShortID, compared without regard to case.
std::optional<QString> subIDOf(const QString& catID, const QString& shortID) {
    if (!catID.toUpper().startsWith(shortID.toUpper())) return std::nullopt;
    const auto catGraphemes = graphemes(catID);
    // The cut is counted in graphemes because upper-casing can change a string's length. With
    // "AIRBlow" and "AIR", three graphemes are dropped and "Blow" remains; if nothing would
    // remain, there is no result.
    const size_t drop = size_t(graphemeCount(shortID));
    if (drop >= catGraphemes.size()) return std::nullopt;
    const qsizetype start = catGraphemes[drop].data() - catID.constData();
    return catID.mid(start);
}

// A decimal integer with an optional sign; magnitudes are capped, which keeps them out of range.
std::optional<int64_t> decimalIndex(QStringView text) {
    const bool negative = text.startsWith(u'-');
    if (negative || text.startsWith(u'+')) text = text.mid(1);
    if (text.isEmpty()) return std::nullopt;
    int64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        // Capping at each digit also prevents overflow: the product never exceeds ten million and
        // nine, however long the text is.
        value = std::min<int64_t>(value * 10 + (c.unicode() - u'0'), 1'000'000);
    }
    return negative ? -value : value;
}

IXMLFields readIXML(const QByteArray& body) {
    IXMLFields fields;
    const QString text = decodeUtf8OrLatin1(body);
    fields.scene = tag(QStringLiteral("SCENE"), text);
    fields.take = tag(QStringLiteral("TAKE"), text);

    XMLUserFields user;
    IXMLParser::Events events;
    events.startElement = [&](QStringView name) { user.startElement(name); };
    events.characters = [&](QStringView chars) { user.characters(chars); };
    events.endElement = [&](QStringView name) { user.endElement(name); };
    IXMLParser::parse(body, events);  // what was collected before an error still counts

    const auto& values = user.values;
    SoundMetadata& m = fields.metadata;
    if (!values.empty()) {
        // Category, subcategory and sub ID are taken only together with a CATID; without one they
        // stay absent even if the fields exist.
        if (const auto catID = lookup(values, "CATID")) {
            m.catID = catID;
            m.category = lookup(values, "CATEGORY");
            m.subcategory = lookup(values, "SUBCATEGORY");
            if (const auto shortID = lookup(values, "SHORTID")) m.subID = subIDOf(*catID, *shortID);
        }
        m.fxName = lookup(values, "FXNAME");
        m.intExt = lookup(values, "INTEXT");
        if (!m.intExt) m.intExt = lookup(values, "INT_EXT");
        m.keywords = lookup(values, "KEYWORDS");
        m.designer = lookup(values, "DESIGNER");
        m.location = lookup(values, "LOCATION");
        m.microphone = lookup(values, "MICROPHONE");
        fields.userDescription = lookup(values, "DESCRIPTION");
    }
    // Outside the block above because the NOTE tag must be tried even when no USER field was
    // collected.
    m.notes = lookup(values, "NOTES");
    if (!m.notes) m.notes = tag(QStringLiteral("NOTE"), text);
    fields.bwfDescription = tag(QStringLiteral("BWF_DESCRIPTION"), text);
    fields.trackNames = trackNames(text);
    return fields;
}

}  // namespace

EmbeddedWAVMetadata read(const QString& path) { return read(std::filesystem::path(path.toStdString())); }

bool readsExtension(const std::filesystem::path& url) {
    const QString extension = QString::fromStdString(url.extension().string()).toLower();
    return extension == QLatin1String(".wav") || extension == QLatin1String(".wave") || extension == QLatin1String(".bwf");
}

EmbeddedWAVMetadata read(const std::filesystem::path& url) {
    if (!readsExtension(url)) {
        return {};
    }
    const HeadedFile file(url);
    return readOpened(file);
}

// readOpened ends quietly on a failed read and returns what it has so far, so the file is asked
// for a failure after the walk.
EmbeddedWAVMetadata readChecked(const std::filesystem::path& url) {
    if (!readsExtension(url)) {
        return {};
    }
    const HeadedFile file(url);
    EmbeddedWAVMetadata metadata = readOpened(file);
    file.throwFailure();
    return metadata;
}

EmbeddedWAVMetadata readOpened(const HeadedFile& file) {
    EmbeddedWAVMetadata result;
    if (!file.isOpen()) return result;
    const auto length = file.length();
    if (!length) return result;
    const auto header = file.readExactly(0, 12);
    if (!header) return result;
    const QByteArray form = header->left(4);
    if ((form != "RIFF" && form != "RF64" && form != "BW64") || header->mid(8, 4) != "WAVE") return result;

    std::optional<uint64_t> ds64DataSize;
    std::optional<QString> bextDescription;
    std::optional<QString> listComment;
    std::optional<IXMLFields> ixml;
    uint64_t offset = 12;
    while (true) {
        const auto chunkHeader = file.readExactly(offset, 8);
        if (!chunkHeader) break;
        const QByteArray id = chunkHeader->left(4);
        const uint32_t size32 = le32(*chunkHeader, 4);
        const uint64_t bodyStart = offset + 8;
        uint64_t size = size32;
        // The 64-bit size is known only if ds64 came before data; otherwise the 32-bit value is
        // used as it stands.
        if (id == "data" && size32 == 0xFFFFFFFFu) size = ds64DataSize.value_or(0xFFFFFFFFu);
        // Comparing by subtraction avoids the wrap-around that adding a huge 64-bit size to
        // bodyStart could cause; the first test keeps the subtraction from going below zero.
        if (bodyStart > *length || *length - bodyStart < size) break;
        // Chunks are padded to even length: a size of 5 moves the walk on by 6 bytes.
        const uint64_t next = bodyStart + size + size % 2;
        if (next > *length) break;
        // Must happen before the continue below, or a skipped chunk would be visited forever.
        offset = next;
        // The last branch below takes whatever is left of this list as iXML, so a new id here
        // needs its own branch before it.
        const bool wanted = id == "ds64" || id == "bext" || id == "fmt " || id == "iXML" || id == "LIST";
        if (size32 > bodyLimit || !wanted) continue;
        const auto body = file.readExactly(bodyStart, size32);
        if (!body) break;
        if (id == "ds64") {
            if (body->size() >= 16) ds64DataSize = le64(*body, 8);
        } else if (id == "bext") {
            bextDescription = cleanFixedString(QByteArrayView(*body).first(std::min<qsizetype>(body->size(), 256)));
        } else if (id == "fmt ") {
            result.speakerMask = channelMask(*body);
            result.speakerLayout = speakerLayout(*body);
        } else if (id == "LIST") {
            // The first LIST that yields a comment is kept; one of another type yields none and
            // leaves the search open. For the other kinds of chunk a later one replaces the
            // earlier.
            if (!listComment) listComment = listInfoComment(*body);
        } else if (IXMLParser::withinLimits(*body)) {
            ixml = readIXML(*body);  // a chunk far beyond any real iXML is passed over like an oversized one
        }
    }

    // Descriptions rank from the USER field through BWF_DESCRIPTION and bext to the LIST comment.
    if (ixml) {
        result.scene = ixml->scene;
        result.take = ixml->take;
        result.metadata = ixml->metadata;
        result.description = ixml->userDescription ? ixml->userDescription : ixml->bwfDescription;
    }
    if (!result.description) result.description = bextDescription ? bextDescription : listComment;
    result.channelNames = ixml && !ixml->trackNames.isEmpty() ? ixml->trackNames : result.speakerLayout;
    return result;
}

std::optional<uint32_t> channelMask(QByteArrayView fmt) {
    // The length test covers the mask at bytes 20 to 23, and also the channel count that
    // speakerLayout reads once a mask exists. A mask of zero is still a value, not an absence.
    if (fmt.size() < 40 || le16(fmt, 0) != 0xFFFE) return std::nullopt;
    return le32(fmt, 20);
}

QStringList speakerLayout(QByteArrayView fmt) {
    const auto mask = channelMask(fmt);
    if (!mask) return {};
    // The audio layer names masks from the same table, so both readers agree.
    return ChannelLayout::namesForMask(*mask, le16(fmt, 2));
}

// Matches only an opening tag without attributes, and only its first occurrence. Entities are left
// undecoded; "<TAKE> 3 </TAKE>" gives "3".
std::optional<QString> tag(const QString& name, const QString& text) {
    const QString open = QLatin1Char('<') + name + QLatin1Char('>');
    const qsizetype start = text.indexOf(open, 0, Qt::CaseInsensitive);
    if (start < 0) return std::nullopt;
    const qsizetype valueStart = start + open.size();
    const qsizetype end = text.indexOf(QLatin1String("</") + name + QLatin1Char('>'), valueStart, Qt::CaseInsensitive);
    if (end < 0) return std::nullopt;
    const QString value = text.mid(valueStart, end - valueStart).trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

QStringList trackNames(const QString& ixml) {
    const QString openList = QStringLiteral("<TRACK_LIST>");
    const qsizetype listStart = ixml.indexOf(openList, 0, Qt::CaseInsensitive);
    if (listStart < 0) return {};
    const qsizetype listEnd = ixml.indexOf(QStringLiteral("</TRACK_LIST>"), listStart + openList.size(), Qt::CaseInsensitive);
    if (listEnd < 0) return {};
    const QString list = ixml.mid(listStart + openList.size(), listEnd - listStart - openList.size());

    const QString open = QStringLiteral("<TRACK>");
    const QString close = QStringLiteral("</TRACK>");
    // Ordered by zero-based channel, so the last key sets the length of the result. Indexes 1 and
    // 3 produce three names, the middle one being "Ch 2".
    std::map<int, QString> names;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = list.indexOf(open, from, Qt::CaseInsensitive);
        if (start < 0) break;
        const qsizetype end = list.indexOf(close, start + open.size(), Qt::CaseInsensitive);
        if (end < 0) break;
        const QString track = list.mid(start + open.size(), end - start - open.size());
        // Advancing here lets the continue statements below skip an incomplete track without
        // finding it again.
        from = end + close.size();
        auto name = tag(QStringLiteral("NAME"), track);
        if (!name) name = tag(QStringLiteral("FUNCTION"), track);
        auto indexText = tag(QStringLiteral("INTERLEAVE_INDEX"), track);
        if (!indexText) indexText = tag(QStringLiteral("CHANNEL_INDEX"), track);
        if (!name || !indexText) continue;
        const auto index = decimalIndex(*indexText);
        // The upper bound also limits how many placeholder names a single stray index can create.
        if (!index || *index < 1 || *index > 64) continue;
        names[int(*index - 1)] = *name;
    }
    if (names.empty()) return {};
    QStringList result;
    for (int position = 0; position <= names.rbegin()->first; ++position) {
        const auto found = names.find(position);
        result.append(found != names.end() ? found->second : QStringLiteral("Ch %1").arg(position + 1));
    }
    return result;
}

// Whatever follows the first NUL is ignored, so leftovers in a fixed-size field do not reach the
// text.
std::optional<QString> cleanFixedString(QByteArrayView bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    const QString value = decodeUtf8OrLatin1(nul < 0 ? bytes : bytes.first(nul)).trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

std::optional<QString> listInfoComment(QByteArrayView list) {
    if (list.size() < 4 || list.first(4) != QByteArrayView("INFO")) return std::nullopt;
    qsizetype offset = 4;
    while (true) {
        // After padding, offset can lie one past the end; the signed difference is then negative
        // and ends the loop.
        if (list.size() - offset < 8) return std::nullopt;
        const QByteArrayView id = list.sliced(offset, 4);
        const uint32_t size = le32(list, offset + 4);
        const qsizetype bodyStart = offset + 8;
        if (size > uint64_t(list.size() - bodyStart)) return std::nullopt;
        // The first ICMT entry decides, even when it is blank.
        if (id == QByteArrayView("ICMT")) return cleanFixedString(list.sliced(bodyStart, qsizetype(size)));
        offset = bodyStart + qsizetype(size) + qsizetype(size % 2);
    }
}

}  // namespace lumeret::WAVMetadataReader
