/*
 * Prepares generated tones for a session folder and counts the WAVs left there, first by the older
 * two-stage route and then by the single call that replaced it. The older route must leave two
 * files per source and the newer one a single file, with the sources unchanged in both. Later
 * parts cover a file that already belongs to the session and is reached through a symbolic link,
 * and recorder metadata carried through a rate change. The sections share one temporary root but
 * use separate folders, except that the link section reuses the green folder once it has been
 * emptied.
 */
#include "selfcheck/speed/SpotSpeedSelfCheck.h"

#include "platform/audio/AudioFile.h"
#include "selfcheck/kit/CheckFailure.h"
#include "selfcheck/kit/CheckFolders.h"
#include "spot/media/LegacySpotMedia.h"
#include "spot/media/SpotImportPlan.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QFile>

#include <cmath>
#include <stdexcept>

namespace lumeret::SpotSpeedSelfCheck {

namespace {

namespace fs = std::filesystem;

// Looks at one level only and ignores the case of the extension. The order of directory entries is
// unspecified, so callers use the result for counting and removal and not by position.
std::vector<fs::path> wavs(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (QString::fromStdString(entry.path().extension().string()).toLower() == QStringLiteral(".wav")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

}  // namespace

void batchPublicationSingleWAV() {
    TemporaryFolder fixture(QStringLiteral("mervane-batch-publication-"));
    // Resolves links in the temporary path itself, so that the alias made below is the only link
    // between the two names.
    const fs::path root = fs::canonical(QFile::encodeName(fixture.path()).toStdString());
    // A second name for the fixture root through a symbolic link, as a session folder is often reached
    // through a link; it lives in a temporary folder of its own.
    TemporaryFolder aliasHolder(QStringLiteral("mervane-batch-alias-"));
    const fs::path aliasRoot = fs::path(QFile::encodeName(aliasHolder.path()).toStdString()) / "root";
    fs::create_directory_symlink(root, aliasRoot);

    // The earlier sequence: conform into the session folder, then prepare from the conformed file.
    const fs::path red = root / "red Audio Files";
    fs::create_directories(red);
    const fs::path plain = root / "Batch Plain.wav";
    makeTone(plain, 48000);
    const QString plainDigest = sha256(plain);
    fs::path firstPrepared;
    for (const char* name : {"Batch Plain.wav", "Batch Plain Two.wav"}) {
        const fs::path source = root / name;
        // The first source already exists and must not be written again, because its digest has
        // been taken; only the second tone is made here.
        if (!fs::exists(source)) {
            makeTone(source, 48000);
        }
        // Both calls write into the red folder: conform() leaves one WAV and prepare() publishes
        // another from it, so two sources give 2 * 2 = 4.
        const fs::path conformed = SpotImportPlan::conform(source, red / name, 44100);
        const fs::path prepared = LegacySpotMedia::prepare(conformed, red, 44100, false);
        if (firstPrepared.empty()) {
            firstPrepared = prepared;
        }
    }
    check(wavs(red).size() == 4 && fs::weakly_canonical(firstPrepared) != fs::weakly_canonical(red / "Batch Plain.wav"),
          QStringLiteral("the pre-fix conform-then-AE sequence reproduces 4 final WAVs for two sources"));
    check(sha256(plain) == plainDigest, QStringLiteral("the reproduction leaves its source byte-for-byte intact"));

    // The current sequence: one final WAV per input, sent by its exact URL.
    const fs::path green = root / "green Audio Files";
    fs::create_directories(green);
    const fs::path greenSource = root / "Batch Plain Green.wav";
    makeTone(greenSource, 48000);
    const QString greenDigest = sha256(greenSource);
    // Taken before the conversion, so that the final file can be shown to differ in both format
    // and audio data.
    const auto greenFormat = chunk("fmt ", greenSource);
    const auto greenData = chunk("data", greenSource);
    std::optional<fs::path> sent;
    const fs::path firstFinal = LegacySpotMedia::prepareLegacyCurrentTrack(greenSource, green, 44100, false);
    sent = firstFinal;
    const fs::path greenTwo = root / "Batch Plain Green Two.wav";
    makeTone(greenTwo, 48000);
    const fs::path secondFinal = LegacySpotMedia::prepareLegacyCurrentTrack(greenTwo, green, 44100, false);
    sent = secondFinal;
    // Listed after both calls, so a leftover intermediate WAV would raise the count above two. The
    // same list drives the removal further down.
    const std::vector<fs::path> greenWAVs = wavs(green);
    const AudioFile first(firstFinal);
    const bool distinctFinals = firstFinal != secondFinal;
    check(greenWAVs.size() == 2 && sent == secondFinal && distinctFinals,
          QStringLiteral("the fixed two-source batch publishes one WAV per input and sends those exact URLs (count=%1, "
                         "sent=%2, second=%3, distinct=%4)")
              .arg(greenWAVs.size())
              .arg(sent ? QString::fromStdString(sent->string()) : QStringLiteral("nil"),
                   QString::fromStdString(secondFinal.string()),
                   distinctFinals ? QStringLiteral("true") : QStringLiteral("false")));
    // The tolerance of 0.002 seconds is about 88 frames at 44.1 kHz, so a length from 44012 to
    // 44188 frames passes.
    check(std::fabs(first.sampleRate() - 44100) < 0.01 && first.channelCount() == 2 &&
              std::fabs(double(first.frameLength()) / first.sampleRate() - 1.0) < 0.002,
          QStringLiteral("the single final WAV has 44.1 kHz, stereo, and the expected one-second duration"));
    check(MetadataWAVConformer::hasBext(firstFinal) && chunk("fmt ", firstFinal) != greenFormat &&
              chunk("data", firstFinal) != greenData,
          QStringLiteral("rate conversion and synthesized BEXT produce a valid session-rate WAV"));
    check(sha256(greenSource) == greenDigest && !chunk("bext", greenSource),
          QStringLiteral("the plain source remains unchanged and receives no BEXT mutation"));
    // Empties the folder so that the later count of one can only refer to the owned file.
    for (const fs::path& wav : greenWAVs) {
        fs::remove(wav);
    }

    // Owned session media named through the link.
    const fs::path owned = green / "Owned.wav";
    makeTone(owned, 4800);
    // Read before the call, because the file is restamped in place and the old value is gone
    // afterwards.
    const auto ownedUMID = bextUMID(owned);
    const fs::path folderAlias = aliasRoot / "green Audio Files";
    const fs::path ownedAlias = folderAlias / "Owned.wav";
    // The first test pairs a path through the link with the real folder, which a comparison of
    // path text alone would reject.
    check(LegacySpotMedia::isInDirectory(ownedAlias, green) && LegacySpotMedia::isInDirectory(ownedAlias, folderAlias),
          QStringLiteral("the session directory check resolves the /tmp symlink alias"));
    // The requested rate is the file's own 48 kHz, so no conversion is needed and the file can be
    // reused.
    const fs::path reused = LegacySpotMedia::prepareLegacyCurrentTrack(ownedAlias, green, 48000, true);
    const auto reusedUMID = bextUMID(reused);
    // The returned path may be spelled through the link or directly, so identity is tested on the
    // file and not on the text.
    check(LegacySpotMedia::refersToSameFile(reused, owned) && reusedUMID && reusedUMID != ownedUMID,
          QStringLiteral("compatible owned session media is restamped and reused at the same URL"));
    check(wavs(green).size() == 1, QStringLiteral("same-URL reuse does not publish a second WAV"));

    // A WAV with recorder metadata keeps it through a rate change, in one final publication.
    const fs::path metadataFolder = root / "metadata Audio Files";
    fs::create_directories(metadataFolder);
    const fs::path metadataSource = root / "Batch Metadata.wav";
    makeTone(metadataSource, 48000);
    appendBext(metadataSource);
    // Read after appendBext(), since a plain tone carries no such chunk.
    const auto sourceBext = chunk("bext", metadataSource);
    const fs::path metadataFinal =
        LegacySpotMedia::prepareLegacyCurrentTrack(metadataSource, metadataFolder, 44100, false);
    const auto finalBext = chunk("bext", metadataFinal);
    // The chunks are not compared for equality, because a BEXT time reference counts samples: one
    // hour is 172800000 at 48 kHz but 158760000 at 44.1 kHz. The verifier therefore receives both
    // rates.
    const bool verified = SpotImportPlan::verifyResampledMetadata(metadataSource, metadataFinal, 48000, 44100, true);
    check(sourceBext && finalBext && verified && wavs(metadataFolder).size() == 1,
          QStringLiteral("metadata WAV rate change preserves recorder metadata in one final publication"));
    check(fs::exists(metadataFinal), QStringLiteral("an uncertain post-send result preserves the referenced final WAV"));
}

}  // namespace lumeret::SpotSpeedSelfCheck
