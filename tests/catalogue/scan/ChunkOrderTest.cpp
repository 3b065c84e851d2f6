// A scan describes a new file with its one-open header reader; the single-file refresh describes it
// with the WAV metadata reader and the audio layer. Whatever the order of a file's chunks, both must
// leave the same catalogue row.
#include "CatalogueFixture.h"
#include "ScanTestSupport.h"

#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "fixtures/ByteWriter.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "platform/audio/ChannelLayout.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>

namespace lumeret {
namespace {

using namespace lumeret::testing;
using namespace lumeret::fixtures;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The first two are written by WavBuilder and the last two by AiffBuilder.
enum class Form { wav, rf64, aiff, aifc };
// Padded puts odd-sized chunks around the metadata, duplicated adds a second body of the same kind
// ahead of the first, and truncated cuts the end off the finished file.
enum class Variant { plain, padded, duplicated, truncated };

// The name goes into the fixture's file name, while the id is the four-character code written into
// the file. They are separate because CHAN and chan differ only in case.
struct Metadata {
    std::string name;
    std::string id;
    Bytes body;
    Bytes second;  // a different body of the same kind, for duplicates
};

// Makes one track for each character of names, numbered from 1, so "abcd" gives tracks a to d with
// indexes 1 to 4. The scene also goes into the notes, so two bodies with different scenes differ
// in both fields.
Bytes ixml(const std::string& scene, const std::string& names) {
    std::string tracks;
    int index = 1;
    for (const char name : names) {
        tracks += "<TRACK><NAME>" + std::string(1, name) + "</NAME><INTERLEAVE_INDEX>" + std::to_string(index++) +
                  "</INTERLEAVE_INDEX></TRACK>";
    }
    return ixmlChunk("<?xml version=\"1.0\"?><BWFXML><SCENE>" + scene + "</SCENE><TAKE>2</TAKE><USER><CATID>DOORWood"
                     "</CATID><NOTES>notes " + scene + "</NOTES></USER><TRACK_LIST>" + tracks +
                     "</TRACK_LIST></BWFXML>");
}

// A stored channel layout as AIFF CHAN and CAF chan chunks hold it.
Bytes storedLayout(uint32_t tag, const std::vector<uint32_t>& labels = {}) {
    // The header is the layout tag, a channel bitmap left at zero and the number of descriptions.
    // Each description takes 20 bytes: label, flags and 12 bytes of coordinates. Four labels
    // therefore make 12 + 4 * 20 = 92 bytes, and a layout given by its tag alone makes 12.
    ByteWriter w;
    w.u32be(tag).u32be(0).u32be(static_cast<uint32_t>(labels.size()));
    for (const uint32_t label : labels) {
        w.u32be(label).u32be(0).zeros(12);
    }
    return w.take();
}

// A ds64 body with a table entry for another chunk.
Bytes ds64Table(uint64_t dataSize) {
    // The fields are the RIFF size, the data size, the sample count, the number of table entries,
    // and then one entry with a chunk id and its 64-bit size.
    return ByteWriter().u64le(0).u64le(dataSize).u64le(0).u32le(1).fourcc("iXML").u64le(123).take();
}

std::vector<Metadata> metadataChunks() {
    using namespace ChannelLayout;
    // These go into all four forms, including the ones they are foreign to, such as bext in an
    // AIFF file: the two ways of reading must agree on what they ignore as well. The data sizes
    // given to ds64, 96 and 7, do not match the sound, which takes 3600 bytes, or 21 when padded.
    return {
        {"bext", "bext", bextChunk("Bext words", "", "", "2024-01-02", "03:04:05", 0),
         bextChunk("Other bext", "", "", "", "", 0)},
        {"ixml", "iXML", ixml("4", "abcd"), ixml("9", "wxyz")},
        {"list", "LIST", listInfoChunk({{"ICMT", "list comment"}}), listInfoChunk({{"ICMT", "other comment"}})},
        {"chan-upper", "CHAN", storedLayout(quadraphonic),
         storedLayout(useChannelDescriptions, {Label::right, Label::left, Label::center, Label::lfeScreen})},
        {"chan-lower", "chan", storedLayout(quadraphonic), storedLayout(mpeg51C)},
        {"ds64", "ds64", ds64Table(96), ds64Table(7)},
    };
}

// The sound: four channels of 24 bits, or (padded) one channel with an odd number of bytes.
struct Sound {
    uint16_t channels;
    size_t frames;
};

// The callback place receives two functions, one that adds a chunk and one that marks where the
// sound goes, and the order of its calls becomes the order in the file. If it never marks the
// sound, the builder chooses the place. Both functions refer to the local builder, so they must
// not be kept after place returns.
Bytes build(Form form, const Sound& sound, const std::function<void(std::function<void(const std::string&, const Bytes&)>,
                                                                     std::function<void()>)>& place) {
    std::vector<std::vector<double>> signal;
    for (uint16_t c = 0; c < sound.channels; ++c) {
        // Each channel gets a narrower ramp than the one before, from -0.5 to 0.5 for the first
        // down to -0.2 to 0.2 for the fourth, so the channels are not alike.
        signal.push_back(ramp(sound.frames, -0.5 + 0.1 * c, 0.5 - 0.1 * c));
    }
    if (form == Form::wav || form == Form::rf64) {
        WavBuilder wav;
        wav.container(form == Form::rf64 ? Container::rf64 : Container::riff)
            .format(SampleFormat::int24, sound.channels, 48000)
            .samples(signal);
        place([&](const std::string& id, const Bytes& body) { wav.chunk(id, body); }, [&] { wav.dataHere(); });
        return wav.build();
    }
    AiffBuilder aiff;
    aiff.format(SampleFormat::int24, sound.channels, 48000).samples(signal);
    if (form == Form::aifc) {
        aiff.aifc(AiffCompression::none);
    }
    place([&](const std::string& id, const Bytes& body) { aiff.chunk(id, body); }, [&] { aiff.ssndHere(); });
    return aiff.build();
}

// The name is also the file's name on disk and the key of its row in catalogueRows, so two
// fixtures must not share one.
struct Fixture {
    std::string name;
    Bytes bytes;
};

// Crosses four forms, six kinds of metadata, two positions and four variants into 192 files, then
// adds one crowded file per form and five special ones, 201 in all.
std::vector<Fixture> fixtures() {
    std::vector<Fixture> list;
    const std::pair<Form, const char*> forms[] = {
        {Form::wav, "wav"}, {Form::rf64, "rf64"}, {Form::aiff, "aiff"}, {Form::aifc, "aifc"}};
    const std::pair<Variant, const char*> variants[] = {{Variant::plain, "plain"},
                                                        {Variant::padded, "padded"},
                                                        {Variant::duplicated, "duplicated"},
                                                        {Variant::truncated, "truncated"}};
    for (const auto& [form, formName] : forms) {
        // Both AIFF forms share one extension; the form's name at the start keeps their files
        // apart.
        const std::string extension = form == Form::wav || form == Form::rf64 ? ".wav" : ".aif";
        for (const Metadata& metadata : metadataChunks()) {
            for (const bool after : {false, true}) {
                for (const auto& [variant, variantName] : variants) {
                    // Seven frames of one 24-bit channel are 21 bytes, an odd number, so the chunk
                    // after the sound is found only by a reader that steps over the pad byte.
                    const Sound sound = variant == Variant::padded ? Sound{1, 7} : Sound{4, 300};
                    Bytes bytes = build(form, sound, [&](auto chunk, auto soundHere) {
                        if (variant == Variant::padded) {
                            chunk("JUNK", Bytes{1, 2, 3});
                        }
                        if (after) {
                            soundHere();
                        }
                        // The other body goes in first, so the regular one is the later of the
                        // two. The check on wav-bext-after-duplicated.wav at the end of the test
                        // relies on this order.
                        if (variant == Variant::duplicated) {
                            chunk(metadata.id, metadata.second);
                        }
                        chunk(metadata.id, metadata.body);
                        if (variant == Variant::padded) {
                            chunk("JUNK", Bytes{4, 5, 6});
                        }
                    });
                    // Cut after building, so the sizes in the headers still promise the five
                    // missing bytes. When the metadata comes last, it is the metadata that loses
                    // its end.
                    if (variant == Variant::truncated) {
                        bytes.resize(bytes.size() - 5);
                    }
                    list.push_back({std::string(formName) + "-" + metadata.name + (after ? "-after-" : "-before-") +
                                        variantName + extension,
                                    std::move(bytes)});
                }
            }
        }
        // Metadata both before and after the sound.
        const std::vector<Metadata> all = metadataChunks();
        // All six kinds stand before the sound with their regular bodies and after it with their
        // second ones, so a reader that prefers the first and one that prefers the last would give
        // different rows.
        list.push_back({std::string(formName) + "-everything-around" + extension,
                        build(form, Sound{4, 300}, [&](auto chunk, auto soundHere) {
                            for (const Metadata& metadata : all) {
                                chunk(metadata.id, metadata.body);
                            }
                            soundHere();
                            for (const Metadata& metadata : all) {
                                chunk(metadata.id, metadata.second);
                            }
                        })});
    }
    // Sound data whose size says "to the end of the file", with a chunk after it.
    list.push_back({"wav-streamed-ixml-after.wav", [] {
                        // The real sound is 200 frames of two 16-bit channels, 800 bytes, but both
                        // sizes say 0xFFFFFFFF, so the stated size cannot lead a reader to the
                        // iXML chunk.
                        WavBuilder wav;
                        wav.format(SampleFormat::int16, 2, 48000).samples({ramp(200, -0.5, 0.5), ramp(200, 0.5, -0.5)});
                        wav.riffSizeOverride(0xFFFFFFFFu).dataSizeOverride(0xFFFFFFFFu).dataHere().chunk("iXML", ixml("5", "lr"));
                        return wav.build();
                    }()});
    // A second format after the sound, stating another rate.
    list.push_back({"wav-format-again-after.wav", [] {
                        // This builder is never built into a file; it only supplies a format body
                        // that says 16 bits at 44100, against the 24 bits at 48000 of the real
                        // one.
                        const WavBuilder other = WavBuilder().format(SampleFormat::int16, 4, 44100);
                        WavBuilder wav;
                        wav.format(SampleFormat::int24, 4, 48000).samples(std::vector<std::vector<double>>(4, ramp(90, 0, 0.5)));
                        wav.dataHere().chunk("fmt ", other.fmtPayload());
                        return wav.build();
                    }()});
    list.push_back({"wav-data-again-after.wav", [] {
                        // The second data chunk holds 24 zero bytes, two frames of four 24-bit
                        // channels against the 90 of the first, so reading the wrong one changes
                        // the duration.
                        WavBuilder wav;
                        wav.format(SampleFormat::int24, 4, 48000).samples(std::vector<std::vector<double>>(4, ramp(90, 0, 0.5)));
                        wav.dataHere().chunk("data", Bytes(24, 0));
                        return wav.build();
                    }()});
    list.push_back({"aiff-comm-again-after.aif", [] {
                        AiffBuilder aiff;
                        aiff.format(SampleFormat::int24, 4, 48000).samples(std::vector<std::vector<double>>(4, ramp(90, 0, 0.5)));
                        // Written by hand in the order AIFF sets: channels, frames, bits per
                        // sample and the rate as an 80-bit float. Only the bits and the rate
                        // contradict the first COMM chunk.
                        aiff.ssndHere().chunk("COMM", ByteWriter().u16be(4).u32be(90).u16be(16).bytes(extended80(44100)).take());
                        return aiff.build();
                    }()});
    list.push_back({"aiff-ssnd-again-after.aif", [] {
                        AiffBuilder aiff;
                        aiff.format(SampleFormat::int24, 4, 48000).samples(std::vector<std::vector<double>>(4, ramp(90, 0, 0.5)));
                        // An SSND body starts with an offset and a block size, both zero here,
                        // before its sound, again two frames of zeros.
                        aiff.ssndHere().chunk("SSND", ByteWriter().u32be(0).u32be(0).zeros(24).take());
                        return aiff.build();
                    }()});
    return list;
}

// Every column a scan writes, as SQL quotes it, by file name.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> catalogueRows(Database& database) {
    // The order here is the order of the pairs in each row, which the test relies on when it
    // compares two rows by position.
    static const char* const columns[] = {"filename",    "extension", "file_size", "modified_at",   "duration",
                                          "sample_rate", "bit_depth", "channels",  "description",   "scene",
                                          "take",        "channel_names", "metadata_json", "metadata_search"};
    std::string sql = "SELECT filename";
    for (const char* column : columns) {
        // SQLite's quote() keeps apart values that would read alike as plain text: NULL comes back
        // as the bare word, text in single quotes and numbers without them.
        sql += std::string(",quote(") + column + ")";
    }
    sql += " FROM audio_files;";
    // The statement is prepared, stepped and finished inside the block run on the database's
    // queue; only the copied strings leave it.
    return database.queue().syncResult([&] {
        std::map<std::string, std::vector<std::pair<std::string, std::string>>> rows;
        Statement statement = database.prepare(sql);
        while (statement.step() == SQLITE_ROW) {
            auto& row = rows[statement.text(0).toStdString()];
            for (size_t c = 0; c < std::size(columns); ++c) {
                // Result 0 is the unquoted file name used as the key, so column c of the list is
                // result c + 1.
                row.emplace_back(columns[c], statement.text(static_cast<int>(c + 1)).toStdString());
            }
        }
        return rows;
    });
}

// Writes the fixtures to one folder, scans it and copies the rows, then describes each file again
// on its own, relinks it and copies the rows a second time. The first copy has to be taken before
// the relinking, which writes to the same catalogue. Nothing here says which of two conflicting
// chunks should win, except in the few values checked at the end; the comparison only asks that
// both ways agree.
TEST(ChunkOrderTest, TheScanAndTheSingleFileRefreshWriteTheSameRowForEveryChunkOrder) {
    TempDir dir("chunk-order");
    const fs::path root = dir / "Library";
    fs::create_directories(root);
    const std::vector<Fixture> files = fixtures();
    for (const Fixture& file : files) {
        writeFileBytes(root / file.name, file.bytes);
    }
    Database database(QStringLiteral(":memory:"));
    LibraryIndexer indexer(database);
    const LibraryRoot library =
        LibraryStore(database).addLibrary(QStringLiteral("Library"), QString::fromStdString(root.string()), std::nullopt);
    const ScanRun scan = runScan(indexer, library);
    ASSERT_TRUE(scan.outcome);
    // No fixture may be left out of the scan, the truncated ones included, or its row would be
    // missing from the comparison.
    ASSERT_EQ(scan.outcome->scanned, static_cast<qint64>(files.size()));
    const auto scanned = catalogueRows(database);

    for (const Fixture& file : files) {
        const fs::path path = root / file.name;
        const std::optional<IndexedAudioFile> described = LibraryIndexer::describe(path, library.id);
        // Stops the test here, since the description is dereferenced on the next line.
        ASSERT_TRUE(described) << file.name;
        LibraryStore(database).relink(QString::fromStdString(path.string()), *described);
    }
    const auto refreshed = catalogueRows(database);

    // With equal counts and the lookup by name below, which throws on a missing key, the two sets
    // of names must be the same.
    ASSERT_EQ(scanned.size(), files.size());
    ASSERT_EQ(refreshed.size(), files.size());
    for (const auto& [name, row] : scanned) {
        const auto& other = refreshed.at(name);
        for (size_t c = 0; c < row.size(); ++c) {
            EXPECT_EQ(row[c].second, other[c].second)
                << name << ": " << row[c].first << " by the scan, against the single-file refresh";
        }
    }
    // The files hold what they are named for: names from a layout after the sound, from iXML after it.
    auto valueOf = [&](const std::string& name, const char* which) {
        // Looks in the refreshed rows only, which the loop above has compared with the scanned
        // ones. An unknown column gives an empty string, which cannot equal an expected value
        // because those carry SQL quotes.
        for (const auto& [field, value] : refreshed.at(name)) {
            if (field == which) {
                return value;
            }
        }
        return std::string();
    };
    // Two readers that both missed the chunk would still agree, so a few values are checked
    // outright. The quadraphonic tag stands for four speakers, stored as one name per line.
    EXPECT_EQ(valueOf("aiff-chan-upper-after-plain.aif", "channel_names"), "'L\nR\nLs\nRs'");
    EXPECT_EQ(valueOf("aifc-chan-upper-after-plain.aif", "channel_names"), "'L\nR\nLs\nRs'");
    EXPECT_EQ(valueOf("rf64-ixml-after-plain.wav", "scene"), "'4'");
    // Of the two bext chunks the later one gives the description; the earlier says "Other bext".
    EXPECT_EQ(valueOf("wav-bext-after-duplicated.wav", "description"), "'Bext words'");
}

}  // namespace
}  // namespace lumeret
