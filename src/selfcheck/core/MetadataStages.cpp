/*
 * Checks how descriptive data in sound files reaches the catalogue and the player. One stage
 * builds small WAV files in memory, writes them out, reads their metadata, indexes it, searches it
 * and carries it through an export and import into a second catalogue. The other works without
 * files and checks the sources of channel names: iXML tracks, the fmt chunk's speaker mask, a Core
 * Audio layout tag, the display fallbacks and the stored form. Both wave fixtures share one iXML
 * text, so a change to it affects the expectations for both.
 */
#include "selfcheck/core/MetadataStages.h"

#include "audition/view/PlayerPanelRules.h"
#include "catalogue/exchange/IndexExchange.h"
#include "catalogue/exchange/IndexImport.h"
#include "catalogue/metadata/WAVMetadataReader.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/ChannelNamesText.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanWriter.h"
#include "catalogue/store/SearchReader.h"
#include "selfcheck/core/CatalogueRows.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/RiffBytes.h"
#include "selfcheck/kit/SelfCheckError.h"

namespace lumeret::SelfCheck {

namespace {

// The escaped "&amp;" in the notes must come back as "&", and "traffic" occurs only in the notes,
// so a search for that word proves that the notes were indexed.
const QByteArray userXML = QByteArrayLiteral(
    "<BWFXML><USER><CATEGORY>AMBIENCE</CATEGORY><SUBCATEGORY>SUBURBAN</SUBCATEGORY>\n"
    "<SHORTID>AMB</SHORTID><CATID>AMBSubn</CATID><FXNAME>City at noon</FXNAME>\n"
    "<DESCRIPTION>Full embedded description</DESCRIPTION><NOTES>Wind &amp; traffic</NOTES>\n"
    "<KEYWORDS>city, cars</KEYWORDS><DESIGNER>Sound artist</DESIGNER>\n"
    "<LOCATION>Buenos Aires</LOCATION><MICROPHONE>Zoom H6</MICROPHONE></USER></BWFXML>");

// No "fmt " chunk, and the metadata after the audio data: the reader must walk every chunk.
QByteArray wave(const QByteArray& body) {
    // The RIFF size counts the four bytes of "WAVE" and the body, but not the eight bytes of the
    // "RIFF" tag and the size field: a body of 100 bytes is stored as 104.
    return QByteArrayLiteral("RIFF") + riff::u32(uint32_t(body.size() + 4)) + QByteArrayLiteral("WAVE") + body;
}

QByteArray metadataWAV() {
    // The text is 22 characters long, and 234 zero bytes fill it up to 256, the fixed length of
    // the description field that opens a bext chunk.
    const QByteArray bext = QByteArrayLiteral("Short bext description") + QByteArray(234, '\0');
    return wave(riff::chunk("bext", bext) + riff::chunk("data", QByteArray(8, '\0')) + riff::chunk("iXML", userXML));
}

// Differs from metadataWAV by having no bext and no CATID tag, while CATEGORY and SUBCATEGORY
// remain in the XML.
QByteArray plainMetadataWAV() {
    QByteArray withoutCatID = userXML;
    // The searched bytes must match the tag in userXML exactly. If they differ, nothing is
    // removed, the CatID is still read and the non-UCS expectation fails.
    withoutCatID.replace(QByteArrayLiteral("<CATID>AMBSubn</CATID>"), QByteArray());
    return wave(riff::chunk("data", QByteArray(8, '\0')) + riff::chunk("iXML", withoutCatID));
}

SearchQuery textQuery(const QString& text) {
    SearchQuery query;
    query.text = text;
    return query;
}

}  // namespace

// Follows one set of values from file bytes to reader, catalogue, search, export and import. The
// values taken from the first file are what gets indexed, so a reading error would also spoil the
// later steps; the reader is therefore checked first.
void embeddedMetadata() {
    // The fixture files live in a folder of the stage's own, removed on every way out; the catalogues
    // are closed before it goes.
    const TemporaryFolder folder(QStringLiteral("lumeret-metadata-"));
    const QString metadataPath = folder.filePath(QStringLiteral("lumeret-metadata-") + newUUIDText() + QStringLiteral(".wav"));
    writeBytes(metadataPath, metadataWAV());

    const EmbeddedWAVMetadata read = WAVMetadataReader::read(metadataPath);
    const SoundMetadata& values = read.metadata;
    expect(values.category == QStringLiteral("AMBIENCE") && values.subcategory == QStringLiteral("SUBURBAN"),
           QStringLiteral("UCS category comes from iXML after audio data"));
    // The XML has no tag for the subID; it is the CatID without its leading short ID, so "AMBSubn"
    // less "AMB" leaves "Subn".
    expect(values.catID == QStringLiteral("AMBSubn") && values.subID == QStringLiteral("Subn"),
           QStringLiteral("CatID comes from iXML"));
    // The bext chunk comes first in the file and has a description of its own, so the iXML value
    // must win regardless of chunk order.
    expect(read.description == QStringLiteral("Full embedded description") && values.notes == QStringLiteral("Wind & traffic"),
           QStringLiteral("full description and decoded notes beat short bext text"));
    expect(values.keywords == QStringLiteral("city, cars") && values.designer == QStringLiteral("Sound artist"),
           QStringLiteral("additional embedded fields are retained"));

    const QString plainPath =
        folder.filePath(QStringLiteral("lumeret-plain-metadata-") + newUUIDText() + QStringLiteral(".wav"));
    writeBytes(plainPath, plainMetadataWAV());
    const EmbeddedWAVMetadata plain = WAVMetadataReader::read(plainPath);
    // Both category tags are still present in this file. The reader must leave the fields unset
    // when there is no CatID to back them, yet keep unrelated fields such as the notes.
    expect(!plain.metadata.category && !plain.metadata.subcategory && !plain.metadata.catID,
           QStringLiteral("a category tag without CatID is not presented as UCS"));
    expect(plain.metadata.notes == QStringLiteral("Wind & traffic"), QStringLiteral("non-UCS notes remain available"));

    Database catalogue(QStringLiteral(":memory:"));
    const qint64 library = LibraryStore(catalogue).addLibrary(QStringLiteral("Embedded metadata"), folder.path(), {}).id;
    // A file name that holds none of the searched words: they are found through the metadata.
    IndexedAudioFile row = catalogueRow(library, folder.path(), QStringLiteral("ordinary-name.wav"),
                                        metadataWAV().size(), 1.0, 1, {});
    // Replaces the path built from the ordinary name with that of the real fixture; the
    // description and metadata are likewise those the reader returned, not literals.
    row.path = metadataPath;
    row.description = read.description;
    row.metadata = read.metadata;
    ScanWriter writer(catalogue);
    // The upsert needs the value returned by beginScan for this library, so the scan is opened as
    // part of the same call.
    writer.upsert({row}, writer.beginScan(library));

    SearchReader search(catalogue);
    const std::vector<AudioRecord> indexed = search.results(SearchQuery {}, 0, 1);
    expect(!indexed.empty() && indexed.front().metadata.category == QStringLiteral("AMBIENCE") &&
               indexed.front().metadata.notes == QStringLiteral("Wind & traffic"),
           QStringLiteral("embedded values survive index round-trip"));
    expect(search.resultCount(textQuery(QStringLiteral("traffic"))) == 1, QStringLiteral("notes and keywords are searchable"));
    // The quotes select exact matching, which is a separate route from the unquoted search above
    // and so needs its own check.
    expect(search.resultCount(textQuery(QStringLiteral("\"traffic\""))) == 1,
           QStringLiteral("exact search indexes embedded metadata"));

    const QString exported =
        folder.filePath(QStringLiteral("lumeret-metadata-export-") + newUUIDText() + QStringLiteral(".sqlite"));
    IndexExchange::exportIndex(catalogue, exported);
    // Each ":memory:" database in SQLite is separate, so this one starts empty and can get its row
    // only from the exported file.
    Database imported(QStringLiteral(":memory:"));
    IndexImport::importIndex(imported, IndexImport::prepareIndex(imported, exported), false);
    const std::vector<AudioRecord> merged = SearchReader(imported).results(SearchQuery {}, 0, 1);
    expect(!merged.empty() && merged.front().metadata.notes == QStringLiteral("Wind & traffic"),
           QStringLiteral("embedded metadata survives index export and import"));
}

// Checks each way of naming channels on literal input, so no file or catalogue is needed and the
// checks do not depend on one another.
void channelMetadata() {
    // The channel indexes 1, 4 and 7 have gaps while the interleave indexes run from 1 to 3, so
    // using the channel index as a position would misplace names. The third track has no NAME, and
    // its FUNCTION, "Mix L", must take its place.
    const QString trackList = QStringLiteral(
        "<BWFXML><TRACK_LIST><TRACK_COUNT>3</TRACK_COUNT>\n"
        "<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>Boom</NAME></TRACK>\n"
        "<TRACK><CHANNEL_INDEX>4</CHANNEL_INDEX><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>Lav Ana</NAME></TRACK>\n"
        "<TRACK><CHANNEL_INDEX>7</CHANNEL_INDEX><INTERLEAVE_INDEX>3</INTERLEAVE_INDEX><FUNCTION>Mix L</FUNCTION></TRACK>\n"
        "</TRACK_LIST></BWFXML>");
    expect(WAVMetadataReader::trackNames(trackList) ==
               QStringList {QStringLiteral("Boom"), QStringLiteral("Lav Ana"), QStringLiteral("Mix L")},
           QStringLiteral("iXML track names in interleave order"));
    expect(WAVMetadataReader::trackNames(QStringLiteral("<BWFXML></BWFXML>")).isEmpty(),
           QStringLiteral("no track list is no names"));

    // WAVE_FORMAT_EXTENSIBLE, 6 channels, 48 kHz, 24 bits, mask 0x3F (L R C LFE Ls Rs).
    const QByteArray surround = riff::u16(0xFFFE) + riff::u16(6) + riff::u32(48000) + riff::u32(864000) +
                                riff::u16(18) + riff::u16(24) + riff::u16(22) + riff::u16(24) + riff::u32(0x3F) +
                                QByteArray(16, '\0');
    // Follows the order of the mask's bits from the lowest up: 0x3F sets the lowest six, one for
    // each channel. The layout tag check below expects the same list.
    const QStringList fiveOne {QStringLiteral("L"),   QStringLiteral("R"),  QStringLiteral("C"),
                               QStringLiteral("LFE"), QStringLiteral("Ls"), QStringLiteral("Rs")};
    // The fixture's numbers agree with each other: 6 channels of 3 bytes make a frame of 18 bytes,
    // and 18 × 48000 gives 864000 bytes per second.
    expect(WAVMetadataReader::speakerLayout(surround) == fiveOne, QStringLiteral("5.1 speaker layout from the fmt chunk"));
    // Forty bytes is also the length of the surround fixture, so the length alone must not be
    // taken as a sign of speaker data; here the format tag and mask are zero.
    expect(WAVMetadataReader::speakerLayout(QByteArray(40, '\0')).isEmpty(),
           QStringLiteral("a plain fmt chunk names no speakers"));

    using PlayerPanelRules::channelLabels;
    // Two names for two channels is a full match, so the names are used as they are, ahead of the
    // L/R fallback.
    expect(channelLabels({QStringLiteral("Boom"), QStringLiteral("Lav")}, 2) ==
               QStringList {QStringLiteral("Boom"), QStringLiteral("Lav")},
           QStringLiteral("file names win"));
    expect(channelLabels({}, 2) == QStringList {QStringLiteral("L"), QStringLiteral("R")},
           QStringLiteral("stereo falls back to L/R"));
    expect(channelLabels({}, 1) == QStringList {QStringLiteral("Mono")}, QStringLiteral("one channel is Mono"));
    // One name for four channels leaves three unnamed, so even "Boom" is dropped and all four
    // channels are numbered from 1.
    expect(channelLabels({QStringLiteral("Boom")}, 4) ==
               QStringList {QStringLiteral("Ch 1"), QStringLiteral("Ch 2"), QStringLiteral("Ch 3"), QStringLiteral("Ch 4")},
           QStringLiteral("a partial list is not trusted"));

    // Layout 121 (MPEG 5.1 A) with 6 channels: 121 × 65536 + 6.
    expect(LibraryIndexer::channelNames(0x790006) == fiveOne,
           QStringLiteral("indexing reads standard speaker order from any Core Audio file layout"));

    const QStringList names {QStringLiteral("Boom"), QStringLiteral("Lav Ana")};
    // Order matters in this comparison, since a name belongs to a channel by its position in the
    // list.
    expect(RecordCodec::decodeChannelNames(RecordCodec::encodeChannelNames(names)) == names,
           QStringLiteral("channel names round-trip through storage"));
    // An empty list is encoded as an absent value, not as empty text, so a row without names stays
    // distinct from a row with stored ones.
    expect(!RecordCodec::encodeChannelNames({}).has_value(), QStringLiteral("no names stores nothing"));
}

}  // namespace lumeret::SelfCheck
