// The stage importOperationChoice: how a prepared sound enters a Pro Tools session.
#include "selfcheck/core/PlainRIFF.h"
#include "selfcheck/core/ProToolsStages.h"
#include "selfcheck/core/StageSupport.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/SelfCheckError.h"

#include "protools/PTSLService.h"
#include "protools/engine/DirectImportMaterial.h"
#include "transfer/destination/ProToolsAudio.h"
#include "transfer/destination/TransferDestinationPreferences.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>
#include <string>

namespace lumeret::SelfCheck {

namespace {

// An error a PTSL call reported: its description is exactly its message.
struct PTSLServiceErrorFixture : std::exception {
    // The text is copied into a std::string, so the exception owns its message and the pointer
    // that what() returns stays valid as long as the exception object lives.
    explicit PTSLServiceErrorFixture(const char* message) : message(message) {}
    const char* what() const noexcept override { return message.c_str(); }
    std::string message;
};

// Takes only what follows the last dot and lowers it, so "a.WAV" gives "wav" and can be looked up
// among lower-case extensions.
QString lowerExtension(const QString& path) { return QFileInfo(path).suffix().toLower(); }

// Runs a table of sounds through the import decision for a session at 48000 Hz and compares the
// returned operation name. The two wav paths must already exist with their final contents: inside
// and plain share folder, rate and extension, so only their chunks can explain AddAudio for one
// and CopyAudio for the other.
void importOperations(const QString& audioFiles, const QString& inside, const QString& plain) {
    struct Row {
        QString file;
        double sourceRate;
        QString folder;
        const char* expected;
        const char* message;
    };
    // This path and the cached one are only names; the stage writes no file at either, so their
    // rows must be decided without readable audio.
    const QString voice = QDir(audioFiles).filePath(QStringLiteral("voice.mp3"));
    const QString cached = QStringLiteral("/Users/me/Library/Caches/Lumeret/Transfers/boom.wav");
    const Row rows[] = {
        {inside, 48000, audioFiles, "AddAudio", "a matching BWAVE wav the session already owns is referenced in place"},
        {inside, 44100, audioFiles, "ConvertAudio",
         "44.1 into a 48 session is conformed, not copied — copying leaves it playing at the wrong speed"},
        {inside, 96000, audioFiles, "ConvertAudio", "96 into a 48 session is conformed as well"},
        {voice, 48000, audioFiles, "ConvertAudio",
         "a compressed file is conformed: adding one reported success and placed no clip at all"},
        {cached, 48000, audioFiles, "CopyAudio",
         "a file in Lumeret's cache is copied in, so the session never points at trimmable media"},
        {inside, 48000, QStringLiteral("/elsewhere"), "CopyAudio", "a file outside the session folder is copied in"},
        {plain, 48000, audioFiles, "CopyAudio",
         "a plain RIFF wav the session owns is copied, not added: AddAudio needs a BWAVE file"},
    };
    // The first mismatch throws and ends the loop, so later rows are not tried. The order of the
    // rows has no effect on their results, since each call gets all its input from its own row.
    for (const Row& row : rows) {
        const QString operation =
            PTSLDirectImport::importOperation(fsPath(row.file), row.sourceRate, 48000.0, fsPath(row.folder));
        // The messages are read as UTF-8 because one of them contains a dash outside ASCII; the
        // operation names are plain ASCII, so Latin-1 is enough for them.
        expect(operation == QLatin1String(row.expected), QString::fromUtf8(row.message));
    }
}

// The first two files have the same extension and differ in their bext chunk, so the extension
// alone cannot give both answers. The third path is not created by the stage, and for it the check
// must answer false instead of throwing.
void bwaveCompatibility(const QString& inside, const QString& plain) {
    expect(ProToolsAudio::isBWAVECompatible(fsPath(inside)), QStringLiteral("a file with a bext chunk is BWAVE compatible"));
    expect(!ProToolsAudio::isBWAVECompatible(fsPath(plain)),
           QStringLiteral("a plain RIFF wav without bext is not BWAVE compatible"));
    expect(!ProToolsAudio::isBWAVECompatible(fsPath(QStringLiteral("/elsewhere/voice.mp3"))),
           QStringLiteral("a compressed file is never BWAVE compatible"));
}

// The fixture derives directly from std::exception, so the classifier has nothing but the
// description to go by. Both messages start with "Error 100", which means that the number alone
// must not count as a permission refusal; the words after it decide.
void permissionRefusals() {
    expect(PTSLService::isPermissionDenied(
               std::make_exception_ptr(PTSLServiceErrorFixture("Error 100: Permission denied (13)"))),
           QStringLiteral("a Pro Tools EACCES import failure enables permission-safe staging"));
    expect(!PTSLService::isPermissionDenied(std::make_exception_ptr(PTSLServiceErrorFixture("Error 100: unknown track"))),
           QStringLiteral("unrelated PTSL failures are never retried as permissions"));
}

// Reads the rate out of a whole response envelope: "SR_48000" inside responseBodyJson becomes
// 48000.0. An empty object must give an empty result instead of zero or an exception, so that
// callers can tell an unknown rate from a real one.
void sessionRates() {
    const auto rate = PTSLService::sessionSampleRate(QStringLiteral(
        R"({"header":{"command":"GetSessionSampleRate","status":"Completed"},"responseBodyJson":{"sample_rate":"SR_48000"}})"));
    // The result is tested before it is dereferenced, so a failed parse is reported as a failed
    // expectation and not read as a value.
    expect(rate && *rate == 48000.0, QStringLiteral("the session rate is read from Pro Tools' spelling"));
    expect(!PTSLService::sessionSampleRate(QStringLiteral("{}")),
           QStringLiteral("an answer that is not there reads as unknown"));
}

void renderDirectories() {
    using Mode = TransferDestinationMode;
    // Used purely as a path to compare with; no such folder is created or needed.
    const std::filesystem::path session("/Sessions/Mix/Audio Files");
    struct Row {
        Mode mode;
        double sourceRate;
        std::optional<std::filesystem::path> expected;
        const char* message;
    };
    // The session rate is 48000 in each case. 44100 in session mode gives no directory, which
    // means staging elsewhere, while the same 44100 with a custom folder still gives that folder:
    // the rate matters only in session mode.
    const Row rows[] = {
        {Mode::proToolsSession, 44100, std::nullopt,
         "a rate mismatch stages outside Audio Files so Pro Tools creates only the converted file"},
        {Mode::proToolsSession, 48000, session, "matching audio can be materialized once inside Audio Files"},
        {Mode::customFolder, 44100, session,
         "a custom destination remains user-owned even when Pro Tools later converts"},
    };
    for (const Row& row : rows) {
        // Comparing the optionals covers both outcomes at once: they are equal when both are empty
        // or when both hold the same path.
        expect(transferRenderDirectory(row.mode, session, row.sourceRate, 48000.0) == row.expected,
               QString::fromUtf8(row.message));
    }
}

// Checks two separate extension sets. Importable is the wider question for mp3, which is in that
// set but not in the linkable one, so the two lookups cannot stand in for each other.
void extensionSets() {
    const auto importable = [](const char* path) { return ProToolsAudio::importable().contains(lowerExtension(QString::fromUtf8(path))); };
    const auto linkable = [](const char* path) { return ProToolsAudio::linkable().contains(lowerExtension(QString::fromUtf8(path))); };
    expect(importable("a.mp3") && !linkable("a.mp3"), QStringLiteral("mp3 imports but cannot be linked"));
    expect(!importable("a.flac"), QStringLiteral("FLAC and CAF are not on Avid's import list"));
    expect(!importable("a.caf"), QStringLiteral("FLAC and CAF are not on Avid's import list"));
    // The upper-case suffix is lowered to "wav" by lowerExtension before the lookup, so the set
    // itself needs just the lower-case entry.
    expect(linkable("a.WAV"), QStringLiteral("the check is case insensitive"));
}

}  // namespace

// Builds the two wav fixtures and then runs the groups of checks on them. The folder is declared
// outside the lambda, so it outlives every check that reads from it.
void importOperationChoice() {
    const PrivateDiagnostics diagnostics;
    const TemporaryFolder stage(QStringLiteral("mervane-import-operation-"));
    const QString audioFiles = makeSubfolder(stage.path(), QStringLiteral("Audio Files"));
    withRedactedErrors([&] {
        const QString inside = QDir(audioFiles).filePath(QStringLiteral("inside.wav"));
        const QString plain = QDir(audioFiles).filePath(QStringLiteral("plain.wav"));
        writePlainRIFF(inside);
        // Both files start out as the same kind of plain RIFF. Adding the bext here is what makes
        // this one a BWAVE file, so it has to happen before importOperations and
        // bwaveCompatibility look at it.
        MetadataWAVConformer::addUniqueBextUMIDIfMissing(fsPath(inside), false);
        writePlainRIFF(plain);

        importOperations(audioFiles, inside, plain);
        bwaveCompatibility(inside, plain);
        permissionRefusals();
        sessionRates();
        renderDirectories();
        extensionSets();
    });
}

}  // namespace lumeret::SelfCheck
