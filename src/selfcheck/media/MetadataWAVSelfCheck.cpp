/*
 * Builds three tiny WAV files in a temporary folder and checks which metadata issues the conformer
 * reports for each. An iXML text goes through makeWave into bytes, write puts them on disk, and
 * the path goes to metadataIssues. The complete track list must give no issue; the other two are
 * matched on the first issue's reason and its preserved and lost fields.
 */
#include "selfcheck/media/MetadataWAVSelfCheck.h"

#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/RiffBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QFile>

#include <stdexcept>

namespace lumeret::MetadataWAVSelfCheck {

QByteArray makeWave(const QString& xml) {
    // The fields must agree with each other: 48000 frames of 2 bytes make the byte rate of 96000,
    // and one 16-bit channel makes the block size of 2.
    const QByteArray format = riff::u16(1) + riff::u16(1) + riff::u32(48000) + riff::u32(96000) + riff::u16(2) +
                              riff::u16(16);
    const QByteArray content =
        QByteArray("WAVE") + riff::chunk("fmt ", format) + riff::chunk("iXML", xml.toUtf8()) +
        riff::chunk("data", QByteArray(2, '\0'));
    // The RIFF size covers "WAVE" and the chunks, but not the 8 bytes of the tag and the size
    // field.
    return QByteArray("RIFF") + riff::u32(uint32_t(content.size())) + content;
}

namespace {

std::filesystem::path write(const TemporaryFolder& folder, const char* name, const char* xml) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    QFile file(path);
    const QByteArray bytes = makeWave(QString::fromUtf8(xml));
    // A short write throws as well, so a cut-off file cannot be mistaken for one of the cases.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("could not write " + path.toStdString());
    }
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool firstIssueIs(const std::vector<WAVMetadataIssue>& issues, const char* reason, const QStringList& preserved,
                  const QStringList& lost) {
    // The empty test guards front(). Later issues are ignored, and both field lists must match in
    // order.
    return !issues.empty() && issues.front().reason == QLatin1String(reason) &&
           issues.front().preservedFields == preserved && issues.front().lostFields == lost;
}

}  // namespace

void run() {
    TemporaryFolder folder(QStringLiteral("lumeret-metadata-check-"));
    const auto complete = write(folder, "complete.wav",
                                "<BWFXML><TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT><TRACK><INTERLEAVE_INDEX>1</"
                                "INTERLEAVE_INDEX></TRACK><TRACK><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX></TRACK></"
                                "TRACK_LIST></BWFXML>");
    expect(MetadataWAVConformer::metadataIssues(complete).empty(),
           QStringLiteral("complete iXML TRACK_LIST has no partial metadata issue"));

    // The count announces 2 tracks and one is listed. PROJECT sits outside the track list, which
    // gives the report a field to preserve.
    const auto incomplete = write(folder, "incomplete.wav",
                                  "<BWFXML><PROJECT>QA</PROJECT><TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT><TRACK><"
                                  "INTERLEAVE_INDEX>1</INTERLEAVE_INDEX></TRACK></TRACK_LIST></BWFXML>");
    expect(firstIssueIs(MetadataWAVConformer::metadataIssues(incomplete), "incomplete_track_list",
                        {QStringLiteral("iXML.other_fields")}, {QStringLiteral("iXML.TRACK_LIST")}),
           QStringLiteral("incomplete TRACK_LIST reports preserved independent fields and its loss"));

    // Both elements stay open, so unlike the incomplete case this text is not well-formed XML.
    const auto malformed = write(folder, "malformed.wav", "<BWFXML><TRACK_LIST>");
    expect(firstIssueIs(MetadataWAVConformer::metadataIssues(malformed), "invalid_ixml", {QStringLiteral("iXML.bytes")},
                        {QStringLiteral("iXML.semantic_interpretation")}),
           QStringLiteral("malformed iXML reports byte preservation without claiming bytes were lost"));
}

}  // namespace lumeret::MetadataWAVSelfCheck
