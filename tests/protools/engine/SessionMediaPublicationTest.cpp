// Publishing a prepared file into a session's "Audio Files" folder: names, checks, identity.
#include "protools/engine/SessionMediaPublication.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "transfer/PTSLError.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using SessionMediaPublication::publishModernSpotMedia;

// Returns zeroed bytes, three for each 24-bit sample: 480 frames in one channel give 1440 bytes.
// The factor 3 has to agree with the int24 format that writeWav declares.
std::vector<uint8_t> silence(int frames, int channels) { return std::vector<uint8_t>(std::size_t(frames * channels * 3)); }

// Writes 480 frames at 48000 Hz, which is 10 ms of silence. withBext decides whether the file has
// a bext chunk, the property the publication tests depend on. Returning the path lets a call be
// nested inside another one.
fs::path writeWav(const fs::path& path, bool withBext, int channels = 1) {
    fixtures::WavBuilder builder;
    builder.format(fixtures::SampleFormat::int24, uint16_t(channels), 48000);
    if (withBext) builder.chunk("bext", fixtures::bextChunk("take", "rec", "ref", "2026-01-01", "10:00:00", 0));
    builder.rawData(silence(480, channels)).write(path);
    return path;
}

// Sorted because directory_iterator promises no order, so a test can compare the whole folder with
// a fixed list.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Folds each outcome into one string so that a test can check kind and wording together. A
// PTSLError gives its bare text, another std::exception gets the prefix "other: ", and a normal
// return gives "no error". Anything not derived from either type passes through.
QString errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const PTSLError& error) {
        return error.text();
    } catch (const std::exception& error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("no error");
}

struct Folders {
    // Must stay the first member: members are initialised in declaration order, and both paths
    // below are built from root.
    fixtures::TempDir root{"publication"};
    fs::path source = root / "source";
    fs::path audioFiles = root / "Audio Files";
    Folders() {
        fs::create_directories(source);
        fs::create_directories(audioFiles);
    }
};

TEST(SessionMediaPublication, StemRules) {
    // Only the last path component counts, so "a:b/c.wav" gives "c". In "Door: slam?.wav" the
    // colon and the question mark each become a hyphen. "..wav" leaves nothing usable and falls
    // back to "Audio", and 300 letters are cut to 180.
    const struct {
        std::string file;
        QString stem;
    } cases[] = {
        {"Rain Heavy.wav", "Rain Heavy"},
        {"a:b/c.wav", "c"},
        {"Door: slam?.wav", "Door- slam-"},
        {"..wav", "Audio"},
        {std::string(300, 'x') + ".wav", QString(180, QLatin1Char('x'))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionMediaPublication::publishedStem(fs::path("/tmp") / c.file), c.stem) << c.file;
    }
    // Graphemes, not code units: 200 accented letters keep 180 whole letters.
    QString accented;
    // Each round adds two code units, the letter and a combining accent, so the name holds 400
    // units for 200 visible letters. A cut after 180 units would keep just 90 of them.
    for (int i = 0; i < 200; ++i) accented += QStringLiteral("e\u0301");
    const QString cut = SessionMediaPublication::publishedStem(fs::path("/tmp") / (accented + ".wav").toStdString());
    EXPECT_EQ(cut, QString(180, QLatin1Char('e'))) << cut.toStdString();
}

TEST(SessionMediaPublication, FirstFreeNameNumbersThenUUID) {
    fixtures::TempDir folder("names");
    // Fixes folder, stem and extension so that the checks vary just the start number and the
    // folder's content. The lookup creates nothing; a name becomes taken when the test itself puts
    // an entry there.
    const auto name = [&](int first = 0) {
        return SessionMediaPublication::firstFreeName(folder.path(), QStringLiteral("fx"), QStringLiteral("wav"), first)
            .filename()
            .string();
    };
    EXPECT_EQ(name(), "fx.wav");
    std::ofstream(folder / "fx.wav").put('x');
    EXPECT_EQ(name(), "fx_1.wav");
    // A dangling link takes its name too.
    fs::create_symlink(folder / "missing", folder / "fx_1.wav");
    // A check that follows links would call fx_1.wav free because its target does not exist.
    // Getting fx_2.wav shows that the link itself counts as an entry.
    EXPECT_EQ(name(), "fx_2.wav");
    EXPECT_EQ(name(5), "fx_6.wav");
}

TEST(SessionMediaPublication, PublishesUnderFreeNamesAndLeavesNoTemporaries) {
    Folders f;
    const auto source = writeWav(f.source / "Rain.wav", true);
    const auto first = publishModernSpotMedia(source, f.audioFiles);
    // Publishing the same source again makes a second file under the next number; it neither
    // reuses nor overwrites the first copy.
    const auto second = publishModernSpotMedia(source, f.audioFiles);
    EXPECT_EQ(first, f.audioFiles / "Rain.wav");
    EXPECT_EQ(second, f.audioFiles / "Rain_1.wav");
    // Comparing the complete listing also catches a working file left behind under some other
    // name.
    EXPECT_EQ(entries(f.audioFiles), (std::vector<std::string>{"Rain.wav", "Rain_1.wav"}));
    // Each copy carries a bext identity; the source is untouched.
    EXPECT_TRUE(MetadataWAVConformer::hasBext(first));
    // The source has a bext chunk already, so its copy does not grow and the sizes match.
    EXPECT_EQ(fs::file_size(source), fs::file_size(first));

    // No extension: published as WAV. Without bext a copy receives one.
    fs::copy_file(writeWav(f.source / "plain.wav", false), f.source / "Plain");
    const auto bare = publishModernSpotMedia(f.source / "Plain", f.audioFiles);
    EXPECT_EQ(bare.filename(), "Plain.wav");
    EXPECT_TRUE(MetadataWAVConformer::hasBext(bare));
    EXPECT_FALSE(MetadataWAVConformer::hasBext(f.source / "plain.wav"));

    // 250 characters: as long as a Linux file name allows.
    const auto longName = writeWav(f.source / (std::string(250, 'L') + ".wav"), true);
    EXPECT_EQ(publishModernSpotMedia(longName, f.audioFiles).filename(), std::string(180, 'L') + ".wav");
}

TEST(SessionMediaPublication, FailuresLeaveTheFolderClean) {
    Folders f;
    // The content begins with FORM where a WAV file has RIFF, so this source gets as far as the
    // BWAVE step and fails there.
    const auto aiff = f.source / "tone.aiff";
    { std::ofstream(aiff) << "FORM....AIFF not really"; }
    // Opening the stream is enough to create a file of zero bytes. It fails with a different
    // message from the AIFF file, so the two cases cover separate checks.
    const auto empty = f.source / "empty.wav";
    { std::ofstream touch(empty); }
    const auto wav = writeWav(f.source / "ok.wav", true);
    const struct {
        fs::path source;
        fs::path folder;
        QString text;
    } cases[] = {
        {aiff, f.audioFiles, "The session copy could not be made BWAVE compatible. Nothing was spotted."},
        {empty, f.audioFiles, "Could not verify the session copy. Nothing was spotted."},
        {wav, f.root / "gone", "The Pro Tools Audio Files folder is unavailable. Nothing was spotted."},
        {wav, wav, "The Pro Tools Audio Files folder is unavailable. Nothing was spotted."},
    };
    // The cases share one Audio Files folder, so it has to be empty again after each of them. The
    // last case passes a regular file as the folder and must be refused like a folder that does
    // not exist.
    for (const auto& c : cases) {
        EXPECT_EQ(errorText([&] { publishModernSpotMedia(c.source, c.folder); }), c.text) << c.source;
        EXPECT_TRUE(fs::is_empty(f.audioFiles));
    }
    // An unavailable folder is reported, not created on the way.
    EXPECT_FALSE(fs::exists(f.root / "gone"));
}

TEST(SessionMediaPublication, ReadOnlyFolderFailsWithoutPartialFiles) {
    Folders f;
    const auto wav = writeWav(f.source / "ok.wav", true);
    // Permission bits do not stop a process that runs as root, so the read-only folder below would
    // have no effect without this. The object stays in force until the test ends.
    fixtures::UnprivilegedFileAccess asUser({f.root.path()});
    // Read and execute without write: the folder can still be listed and entered, but no entry can
    // be created in it.
    fs::permissions(f.audioFiles, fs::perms::owner_read | fs::perms::owner_exec);
    const QString text = errorText([&] { publishModernSpotMedia(wav, f.audioFiles); });
    // errorText has turned the exception into text, so this line is reached and the folder is
    // writable again before the checks and the cleanup.
    fs::permissions(f.audioFiles, fs::perms::owner_all);
    // The prefix shows that the error arrives as a plain std::exception and not as a PTSLError
    // with one of the prepared messages.
    EXPECT_TRUE(text.startsWith(QStringLiteral("other: "))) << text.toStdString();
    EXPECT_TRUE(fs::is_empty(f.audioFiles));
}

TEST(SessionMediaPublication, TenThousandTakenNamesFallBackToUUID) {
    Folders f;
    const auto wav = writeWav(f.source / "Hit.wav", true);
    { std::ofstream(f.audioFiles / "Hit.wav").put('x'); }
    // Together with Hit.wav this takes 10000 names, the plain one and the numbers 1 to 9999, so no
    // numbered name is left to try.
    for (int n = 1; n <= 9999; ++n) std::ofstream(f.audioFiles / ("Hit_" + std::to_string(n) + ".wav")).put('x');
    const auto published = publishModernSpotMedia(wav, f.audioFiles);
    const std::string name = published.filename().string();
    // "Hit_" has 4 characters, a UUID with hyphens 36 and ".wav" 4, which makes 44.
    ASSERT_EQ(name.size(), std::string("Hit_").size() + 36 + 4) << name;
    EXPECT_EQ(name.substr(0, 4), "Hit_");
    EXPECT_EQ(fs::file_size(published), fs::file_size(wav));
    // Taken names were not replaced.
    EXPECT_EQ(fs::file_size(f.audioFiles / "Hit.wav"), 1u);
    EXPECT_EQ(fs::file_size(f.audioFiles / "Hit_9999.wav"), 1u);
    // The 10000 placeholders plus the one published file. A temporary left behind would raise the
    // count.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.audioFiles), fs::directory_iterator()), 10001);
}

TEST(SessionMediaPublication, FolderLookupTexts) {
    const struct {
        QString message;
        bool unsaved;
    } cases[] = {
        {"GetSessionPath: response contained no session path (…)", true},
        {"The session is UNSAVED", true},
        {"session path was empty", true},
        {"Could not connect to Pro Tools", false},
    };
    // The first three messages differ in wording and in letter case, yet each must lead to the
    // advice about an unsaved session. A connection failure must not, since saving the session
    // would not help there.
    for (const auto& c : cases) {
        const QString text = SessionMediaPublication::newTrackSessionDirectoryFailureMessage(c.message);
        EXPECT_EQ(text.startsWith(QStringLiteral("The Pro Tools session has not been saved")), c.unsaved)
            << c.message.toStdString();
    }
}

TEST(SessionMediaPublication, NewTrackLookupUsesTheContextFolderOrRefuses) {
    Folders f;
    PTSLSpotContext context;
    context.sessionID = QStringLiteral("s");
    context.sessionAudioFilesDirectory = f.audioFiles;
    // A usable context folder answers without asking Pro Tools (the executable does not exist).
    EXPECT_EQ(SessionMediaPublication::resolveNewTrackAudioFilesDirectory(context, "/nonexistent/ptslcmd", nullptr,
                                                                          nullptr, false),
              f.audioFiles);
    context.sessionAudioFilesDirectory = f.root / "gone";
    // With the attempt marked as made and the folder gone, the call refuses with its own message.
    // Starting the nonexistent executable would have produced a different error.
    context.sessionDirectoryResolutionAttempted = true;
    EXPECT_EQ(errorText([&] {
                  SessionMediaPublication::resolveNewTrackAudioFilesDirectory(context, "/nonexistent/ptslcmd", nullptr,
                                                                              nullptr, false);
              }),
              QStringLiteral("The Pro Tools Audio Files folder could not be resolved for this Spot. The existing "
                             "conversion fallback will be used."));

    // Only a recorder WAV with a usable folder may be linked.
    context.sessionAudioFilesDirectory = f.audioFiles;
    // The two files differ in name and in the bext chunk, and the chunk decides: the recorder file
    // yields the folder, the plain one yields nullopt.
    const auto recorder = writeWav(f.source / "rec.wav", true);
    const auto plain = writeWav(f.source / "plain.wav", false);
    EXPECT_EQ(SessionMediaPublication::validatedNewTrackAudioFilesDirectory(recorder, context), f.audioFiles);
    EXPECT_EQ(SessionMediaPublication::validatedNewTrackAudioFilesDirectory(plain, context), std::nullopt);
    // The same recorder file that was accepted above is now turned down, so the folder is checked
    // as well as the file. Here an unusable folder gives nullopt instead of an exception.
    context.sessionAudioFilesDirectory = f.root / "gone";
    EXPECT_EQ(SessionMediaPublication::validatedNewTrackAudioFilesDirectory(recorder, context), std::nullopt);
}

}  // namespace
}  // namespace lumeret
