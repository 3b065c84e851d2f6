// How a current-track spot on newer hosts chooses its import operation and file.
#include "protools/engine/CurrentTrackMediaRules.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "protools/engine/SessionMediaPublication.h"
#include "transfer/PTSLError.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <sys/stat.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using CurrentTrackMediaRules::Collaborators;
using CurrentTrackMediaRules::Input;

// Writes 480 silent mono frames of 3 bytes each, 10 ms at 48000 Hz. The header says 48000 in every
// case; the 44100 in the tables below comes from Input::preparedRate.
fs::path writeWav(const fs::path& path, bool withBext) {
    fixtures::WavBuilder builder;
    builder.format(fixtures::SampleFormat::int24, 1, 48000);
    if (withBext) builder.chunk("bext", fixtures::bextChunk("take", "rec", "ref", "2026-01-01", "10:00:00", 0));
    builder.rawData(std::vector<uint8_t>(480 * 3)).write(path);
    return path;
}

QByteArray contents(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Tells a replaced file from one rewritten in place: rewriting keeps the inode, while moving
// another file over the path brings a new one.
ino_t inode(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

// Keeps user files, session files and staged copies in separate directories, so the location of a
// result shows which step produced it. The root is declared first because the other paths are
// derived from it.
struct Folders {
    fixtures::TempDir root{"media-rules"};
    fs::path user = root / "user";
    fs::path audioFiles = root / "Audio Files";
    fs::path staging = root / "staging";
    int stagedCount = 0;
    Folders() {
        fs::create_directories(user);
        fs::create_directories(audioFiles);
        fs::create_directories(staging);
    }
    // A CopyAudio decision enters with ConvertAudio as its operation, so conversion is the result
    // unless publishing a copy succeeds and turns it into AddAudio. Other decisions are passed
    // through unchanged.
    Input input(const fs::path& file, double rate, const QString& first) const {
        Input in;
        in.preparedFile = file;
        in.preparedRate = rate;
        in.firstDecision = first;
        in.operation = first == QLatin1String("CopyAudio") ? QStringLiteral("ConvertAudio") : first;
        in.audioFilesFolder = audioFiles;
        in.sessionRate = 48000;
        return in;
    }
    // Replaces staging alone and leaves the standard collaborators in place otherwise. The lambda
    // holds this, so the Folders object must outlive the returned value.
    Collaborators collaborators() {
        Collaborators c = Collaborators::standard();
        c.stage = [this](const fs::path& file) {
            ++stagedCount;
            // The running number gives each call its own container; copy_file fails if the target
            // exists, and staging the same file name twice would collide.
            const fs::path container = staging / ("lumeret-" + std::to_string(stagedCount));
            fs::create_directories(container);
            fs::copy_file(file, container / file.filename());
            return std::make_pair(container / file.filename(), container);
        };
        return c;
    }
};

// The files are never created, so the answer rests on extension and rates alone. A difference of
// 0.9 Hz passes and 1.5 Hz does not, a rate missing on either side refuses, and the extension is
// matched without regard to case.
TEST(CurrentTrackMediaRules, LinkableRates) {
    const struct {
        const char* file;
        std::optional<double> rate;
        std::optional<double> session;
        bool linkable;
    } cases[] = {
        {"a.wav", 48000.0, 48000.0, true},   {"a.wav", 48000.0, 48000.9, true}, {"a.wav", 48000.0, 48001.5, false},
        {"a.wav", 44100.0, 48000.0, false},  {"a.wav", std::nullopt, 48000.0, false},
        {"a.wav", 48000.0, std::nullopt, false}, {"a.mp3", 48000.0, 48000.0, false}, {"a.AIFF", 48000.0, 48000.0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CurrentTrackMediaRules::isLinkable(c.file, c.rate, c.session), c.linkable) << c.file;
    }
}

TEST(CurrentTrackMediaRules, OperationAndFileTable) {
    Folders s;
    const auto userBext = writeWav(s.user / "Rec.wav", true);
    const auto userPlain = writeWav(s.user / "Plain.wav", false);
    // Taken before any decision runs, so the comparison at the end covers all the cases together.
    const QByteArray userBextBytes = contents(userBext);
    const QByteArray userPlainBytes = contents(userPlain);
    const struct {
        const char* name;
        fs::path file;
        double rate;
        const char* first;
        const char* operation;
        bool publishes;   // a copy lands in Audio Files
        bool stages;
    } cases[] = {
        {"copy decision at the session rate publishes", userBext, 48000, "CopyAudio", "AddAudio", true, false},
        {"another rate converts, nothing published", userPlain, 44100, "CopyAudio", "ConvertAudio", false, false},
        {"a user's bext WAV to convert is staged", userBext, 44100, "ConvertAudio", "ConvertAudio", false, true},
        {"a plain user WAV outside the session converts", userPlain, 48000, "AddAudio", "ConvertAudio", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> published;
        // The counter runs on across cases because they share one Folders object, so only the
        // difference belongs to this case.
        const int stagedBefore = s.stagedCount;
        const auto outcome =
            CurrentTrackMediaRules::decide(s.input(c.file, c.rate, c.first), published, s.collaborators());
        EXPECT_EQ(outcome.operation, QString::fromLatin1(c.operation));
        EXPECT_EQ(published.size(), c.publishes ? 1u : 0u);
        if (c.publishes) {
            EXPECT_EQ(outcome.fileToImport, published.at(0));
            EXPECT_EQ(outcome.fileToImport.parent_path(), s.audioFiles);
            // The published copy belongs to the operation, unlike the user file it was made from.
            EXPECT_TRUE(outcome.owned);
        }
        EXPECT_EQ(s.stagedCount - stagedBefore, c.stages ? 1 : 0);
        EXPECT_EQ(outcome.stagingFolder.has_value(), c.stages);
        // With neither a copy nor a staged file, the import reads the user's own file directly.
        if (!c.publishes && !c.stages) EXPECT_EQ(outcome.fileToImport, c.file);
    }
    // The user's files were never changed.
    EXPECT_EQ(contents(userBext), userBextBytes);
    EXPECT_EQ(contents(userPlain), userPlainBytes);
}

// Without an Audio Files folder the copy goes next to the source under the next free name,
// Rec_1.wav. The identity can then be written to the copy while the user's file keeps its bytes.
TEST(CurrentTrackMediaRules, UserBextFileAddedInPlaceGetsACopyBesideIt) {
    Folders s;
    const auto user = writeWav(s.user / "Rec.wav", true);
    const QByteArray before = contents(user);
    std::vector<fs::path> published;
    auto in = s.input(user, 48000, "AddAudio");
    in.audioFilesFolder.reset();
    const auto outcome = CurrentTrackMediaRules::decide(in, published, s.collaborators());
    EXPECT_EQ(outcome.operation, QStringLiteral("AddAudio"));
    EXPECT_EQ(outcome.fileToImport, s.user / "Rec_1.wav");
    EXPECT_EQ(published, std::vector<fs::path>{s.user / "Rec_1.wav"});
    EXPECT_EQ(contents(user), before);
}

// Publishing into the known folder fails in both rounds. What differs is whether the session
// folder can be resolved again: if so, publication is retried there, otherwise the spot falls back
// to conversion.
TEST(CurrentTrackMediaRules, FailedPublicationResolvesAgainOrConverts) {
    Folders s;
    const auto user = writeWav(s.user / "Rec.wav", false);
    const fs::path fresh = s.root / "Moved Session" / "Audio Files";
    fs::create_directories(fresh);
    for (const bool resolves : {false, true}) {
        SCOPED_TRACE(resolves);
        Collaborators c = s.collaborators();
        int publishCalls = 0;
        // Only the original folder is refused; any other goes to the real publisher, so the retry
        // creates an actual file in the fresh folder.
        c.publish = [&](const fs::path& file, const fs::path& folder) {
            ++publishCalls;
            if (folder == s.audioFiles) throw PTSLError::execution(QStringLiteral("Could not verify"));
            return SessionMediaPublication::publishModernSpotMedia(file, folder);
        };
        c.resolveFolder = [&](const PTSLSpotContext&, const fs::path&, SpotSessionMediaDirectory*) -> fs::path {
            if (!resolves) throw PTSLError::execution(QStringLiteral("no session path"));
            return fresh;
        };
        std::vector<fs::path> published;
        const auto outcome = CurrentTrackMediaRules::decide(s.input(user, 48000, "CopyAudio"), published, c);
        if (resolves) {
            EXPECT_EQ(outcome.operation, QStringLiteral("AddAudio"));
            EXPECT_EQ(outcome.audioFilesFolder, fresh);
            ASSERT_EQ(published.size(), 1u);
            EXPECT_EQ(published[0].parent_path(), fresh);
            // One call for the refused folder and one for the fresh one, so the retry happens
            // once.
            EXPECT_EQ(publishCalls, 2);
        } else {
            // The failed attempt leaves nothing listed as published, and the user's file is
            // converted from where it lies.
            EXPECT_EQ(outcome.operation, QStringLiteral("ConvertAudio"));
            EXPECT_TRUE(published.empty());
            EXPECT_EQ(outcome.fileToImport, user);
        }
    }
}

TEST(CurrentTrackMediaRules, IdentityGoesIntoOwnedFilesInPlaceAndSessionFilesByReplacement) {
    Folders s;
    // An operation-owned render outside the session: written in place.
    const auto owned = writeWav(s.user / "render.wav", false);
    // The file lies outside Audio Files and has no bext chunk, but being owned it may be changed
    // directly and is added from its place.
    auto in = s.input(owned, 48000, "AddAudio");
    in.owned = true;
    in.ownedFile = owned;
    std::vector<fs::path> published;
    auto outcome = CurrentTrackMediaRules::decide(in, published, s.collaborators());
    EXPECT_EQ(outcome.operation, QStringLiteral("AddAudio"));
    EXPECT_EQ(outcome.fileToImport, owned);
    EXPECT_TRUE(MetadataWAVConformer::hasBext(owned));

    // A user's file already in the session: a hidden copy receives the identity and replaces it.
    const auto inSession = writeWav(s.audioFiles / "Take.wav", false);
    // Read before the decision, since afterwards the path may name a different file.
    const ino_t original = inode(inSession);
    outcome = CurrentTrackMediaRules::decide(s.input(inSession, 48000, "AddAudio"), published, s.collaborators());
    EXPECT_EQ(outcome.operation, QStringLiteral("AddAudio"));
    EXPECT_EQ(outcome.fileToImport, inSession);
    EXPECT_TRUE(MetadataWAVConformer::hasBext(inSession));
    EXPECT_NE(inode(inSession), original);
    // A directory_iterator also lists hidden entries, so a count of 1 shows that the temporary
    // copy did not remain beside the take.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.audioFiles), fs::directory_iterator()), 1);
    // Neither route counts as a publication: the first wrote into an existing file, the second
    // kept the path it replaced.
    EXPECT_TRUE(published.empty());
}

TEST(CurrentTrackMediaRules, UnwritableIdentityStopsTheSpot) {
    Folders s;
    // Owned but not a RIFF WAV that can take a bext chunk.
    const auto owned = s.user / "render.aiff";
    { QFile f(QString::fromStdString(owned.string())); f.open(QIODevice::WriteOnly); f.write("FORM0000AIFF"); }
    // An AIFF at the session rate is linkable, so the spot gets as far as writing the identity and
    // fails there. The inner scope above closes the file first, so its bytes are on disk when
    // decide reads them.
    auto in = s.input(owned, 48000, "AddAudio");
    in.owned = true;
    in.audioFilesFolder.reset();
    std::vector<fs::path> published;
    try {
        CurrentTrackMediaRules::decide(in, published, s.collaborators());
        ADD_FAILURE() << "no error";
    } catch (const PTSLError& error) {
        // A missing identity must end in an error: going on with the import would add a file that
        // lacks it.
        EXPECT_EQ(error.text(),
                  QStringLiteral("The prepared audio could not be made BWAVE compatible. Nothing was spotted."));
    }
}

}  // namespace
}  // namespace lumeret
