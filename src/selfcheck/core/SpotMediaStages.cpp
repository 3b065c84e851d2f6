/*
 * Checks how a WAV becomes a file that Pro Tools can add in place, both when it is published as a
 * copy into a session folder and when it is given a BEXT chunk where it lies. Each stage writes
 * small plain WAVs into a temporary folder of its own and first confirms that they are not yet
 * BWAVE compatible where the result depends on it. It then calls the production code and compares
 * names, bytes and audio properties from before and after. The stages share helpers but no state,
 * so they can run in any order.
 */
#include "selfcheck/core/SpotMediaStages.h"

#include "platform/audio/AudioFile.h"
#include "protools/engine/DirectImportMaterial.h"
#include "protools/engine/SessionMediaPublication.h"
#include "selfcheck/core/PlainRIFF.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QDir>
#include <QFile>

#include <filesystem>

namespace lumeret::SelfCheck {

namespace {

namespace fs = std::filesystem;

// A stage folder with the named sub-folders; the folder goes, with everything in it, on every way out.
struct StageFolder {
    // `folder` is already complete when the body runs, so if a sub-folder cannot be made, the
    // throw still destroys it and removes what was created.
    StageFolder(const QString& prefix, const QStringList& subfolders) : folder(prefix) {
        for (const QString& name : subfolders) {
            if (!QDir(folder.path()).mkpath(name)) {
                throw SelfCheckError::assertion(QStringLiteral("could not create the folder ") + folder.filePath(name));
            }
        }
    }
    QString path(const QString& name) const { return folder.filePath(name); }
    TemporaryFolder folder;
};

// The properties of an audio file that a copy is compared by. They come from opening the file, so
// equal shapes say nothing about the sample values.
struct AudioShape {
    int64_t frames = 0;
    double sampleRate = 0;
    int channels = 0;
    int bitsPerChannel = 0;
};

// The values fill AudioShape by position, so their order must follow the order of its fields.
AudioShape shapeOf(const fs::path& file) {
    const AudioFile audio(file);
    return {audio.frameLength(), audio.sampleRate(), audio.channelCount(), audio.bitsPerChannel()};
}

// Leaves the bit depth out; sameFormat() adds it. The rates are compared exactly, with no
// tolerance.
bool sameAudio(const AudioShape& a, const AudioShape& b) {
    return a.frames == b.frames && a.sampleRate == b.sampleRate && a.channels == b.channels;
}

bool sameFormat(const AudioShape& a, const AudioShape& b) { return sameAudio(a, b) && a.bitsPerChannel == b.bitsPerChannel; }

bool isBWAVECompatible(const fs::path& file) { return ProToolsAudio::isBWAVECompatible(file); }

QString nameOf(const fs::path& file) { return fromLocalPath(file.filename()); }

// The second copy must have a path of its own and a numbered name, as bwave_1.wav beside
// bwave.wav.
void expectSecondSend(const fs::path& first, const fs::path& second) {
    expect(second != first && nameOf(second).contains(QStringLiteral("_1.wav")),
           QStringLiteral("another send cannot replace existing audio"));
}

}  // namespace

void modernSpotMediaCopy() {
    const StageFolder stage(QStringLiteral("mervane-modern-spot-"), {QStringLiteral("source"), QStringLiteral("Audio Files")});
    // The name has a dot in the middle and ends in " 1.wav", with a space. It therefore does not
    // contain "_1.wav" itself, and the check on the second copy can only pass if the number was
    // really added.
    const QString fixtureName = QStringLiteral("72AT02_mvFragment.Boom 1.wav");
    const fs::path source = localPath(writePlainRIFF(stage.path(QStringLiteral("source/") + fixtureName)));
    // Read before the first publication, so the later comparison covers both.
    const QByteArray sourceBytes = readBytes(fromLocalPath(source));
    const fs::path audioFiles = localPath(stage.path(QStringLiteral("Audio Files")));

    // The same source is published twice into the same folder, which forces the second call to
    // deal with a name that is already taken.
    const fs::path first = SessionMediaPublication::publishModernSpotMedia(source, audioFiles);
    const fs::path second = SessionMediaPublication::publishModernSpotMedia(source, audioFiles);

    expect(nameOf(first) == fixtureName, QStringLiteral("the first session copy keeps Spot's filename"));
    expectSecondSend(first, second);
    expect(readBytes(fromLocalPath(source)) == sourceBytes, QStringLiteral("the source file is not changed"));
    const AudioShape original = shapeOf(source);
    for (const fs::path& published : {first, second}) {
        // Checked for both copies, since a renamed second copy could go wrong where the first did
        // not. The bit depth is not part of this comparison.
        expect(sameAudio(shapeOf(published), original), QStringLiteral("each published file preserves the source's audio"));
        expect(isBWAVECompatible(published),
               QStringLiteral("each published file is BWAVE compatible, so Pro Tools can add it in place"));
    }
}

void modernSpotMediaIsBWAVE() {
    const StageFolder stage(QStringLiteral("mervane-bwave-"), {QStringLiteral("Audio Files")});
    const fs::path audioFiles = localPath(stage.path(QStringLiteral("Audio Files")));
    const fs::path source = localPath(writePlainRIFF(stage.path(QStringLiteral("source.wav"))));
    const QByteArray sourceBytes = readBytes(fromLocalPath(source));
    // Without this starting point the compatibility check after publishing would prove nothing, as
    // the source might have passed already.
    expect(!isBWAVECompatible(source), QStringLiteral("the source has no recorder metadata"));

    const fs::path published = SessionMediaPublication::publishModernSpotMedia(source, audioFiles);
    expect(isBWAVECompatible(published),
           QStringLiteral("the published session copy is BWAVE compatible: AddAudio is refused otherwise"));
    expect(readBytes(fromLocalPath(source)) == sourceBytes, QStringLiteral("the source file is not changed"));
    // Stricter than in modernSpotMediaCopy(): here the bit depth must match as well.
    expect(sameFormat(shapeOf(published), shapeOf(source)),
           QStringLiteral("the published copy keeps the source's audio format and length"));
    // Both paths are normalised as text, so a "." or a doubled separator makes no difference. The
    // disk is not consulted and links are not resolved.
    expect(published.parent_path().lexically_normal() == audioFiles.lexically_normal(),
           QStringLiteral("the copy is published inside the session's Audio Files"));

    // The second half starts from a source that already has its BEXT. It is written beside "Audio
    // Files" and not inside it, so its name is still free there and the first copy can keep it.
    const fs::path stamped = localPath(writePlainRIFF(stage.path(QStringLiteral("bwave.wav"))));
    MetadataWAVConformer::addUniqueBextUMIDIfMissing(stamped, false);
    const fs::path stampedCopy = SessionMediaPublication::publishModernSpotMedia(stamped, audioFiles);
    expect(isBWAVECompatible(stampedCopy), QStringLiteral("a source with a BEXT stays BWAVE compatible"));
    expect(nameOf(stampedCopy) == QStringLiteral("bwave.wav"), QStringLiteral("a source with a BEXT keeps Spot's filename"));
    expectSecondSend(stampedCopy, SessionMediaPublication::publishModernSpotMedia(stamped, audioFiles));
}

void bwaveInPlaceKeepsOneFile() {
    const StageFolder stage(QStringLiteral("mervane-bwave-inplace-"), {QStringLiteral("Audio Files")});
    const QDir audioFiles(stage.path(QStringLiteral("Audio Files")));
    // Hidden and system entries are counted too, so a temporary file left beside the WAV would
    // show up as well as a second WAV.
    const auto entries = [&audioFiles] {
        return audioFiles.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size();
    };
    const fs::path session = localPath(writePlainRIFF(audioFiles.filePath(QStringLiteral("MVXT_st_48k_24_none_2.wav"))));
    // Counted after the WAV is written and before it is stamped, so any difference later comes
    // from the stamping alone.
    const qsizetype before = entries();
    expect(!isBWAVECompatible(session), QStringLiteral("the published file starts without a bext chunk"));

    MetadataWAVConformer::addUniqueBextUMIDIfMissing(session, false);
    expect(isBWAVECompatible(session), QStringLiteral("the published file becomes BWAVE compatible in place"));
    expect(entries() == before, QStringLiteral("making the file BWAVE compatible in place publishes no second WAV"));
    const AudioShape shape = shapeOf(session);
    // These are the values of the plain WAV as written: 4800 frames at 48000 Hz, a tenth of a
    // second, in 24-bit stereo. Adding the chunk rewrites the file around its audio, and a wrong
    // size or offset would show as a different length or format.
    expect(shape.frames == 4800 && shape.sampleRate == 48000.0 && shape.channels == 2 && shape.bitsPerChannel == 24,
           QStringLiteral("the file keeps its rate, channels, bit depth and length"));

    const QString original = writePlainRIFF(stage.path(QStringLiteral("library-original.wav")));
    const QByteArray originalBytes = readBytes(original);
    expect(!isBWAVECompatible(localPath(original)), QStringLiteral("the library original has no bext chunk"));
    expect(readBytes(original) == originalBytes, QStringLiteral("the library original is never modified"));
}

}  // namespace lumeret::SelfCheck
