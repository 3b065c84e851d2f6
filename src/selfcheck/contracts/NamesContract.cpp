/*
 * Checks how duplicate names are numbered for media files, new tracks and archived stems, where
 * the app adds _1, _2 and so on. The file cases put empty files in a temporary folder, because
 * only the presence of a name matters, while the track cases pass the taken names as a list. The
 * stem reserved against Audio Files is then reused for a file in a separate conform folder.
 */
#include "protools/engine/NewTrackReconciliation.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/media/SpotDeliveryMedia.h"
#include "spot/media/SpotNameAllocator.h"

namespace lumeret::SpotContractsSelfCheck {

void names() {
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("names"));
    const std::filesystem::path t = localPath(root.path());

    const auto first = SpotDeliveryMedia::unusedURL(t, QStringLiteral("Tone.wav"));
    // The empty file occupies Tone.wav, which pushes the next request to Tone_1.wav.
    writeBytes(fromLocalPath(first), {});
    const auto second = SpotDeliveryMedia::unusedURL(t, QStringLiteral("Tone.wav"));
    check(first.filename() == "Tone.wav" && second.filename() == "Tone_1.wav",
          QStringLiteral("media duplicates use _N and start at _1"));

    const auto tolerates = [](const char* name) {
        return PTSLNewTrack::createdTrackMatchesRequest(QString::fromLatin1(name), QStringLiteral("Door"), true);
    };
    check(tolerates("Door.1") && tolerates("Door_1") && !tolerates("Other"),
          QStringLiteral("created-track verification tolerates .N and _N but not another name"));

    // Door_1 is taken, so the number moves on to 2.
    check(PTSLNewTrack::uniqueTrackName(QStringLiteral("Door"), {QStringLiteral("Door_1")}, 99) == QStringLiteral("Door_2"),
          QStringLiteral("the app generates _N track duplicates"));
    // Even with no names taken the result carries _1; the bare name is not handed back.
    check(PTSLNewTrack::uniqueTrackName(QStringLiteral("Boom.L"), {}, 99) == QStringLiteral("Boom.L_1"),
          QStringLiteral("the dot remains part of the channel name, not the duplicate suffix"));

    const auto audioFiles = t / "Audio Files";
    std::filesystem::create_directories(audioFiles);
    writeBytes(fromLocalPath(audioFiles / "Take.wav"), {});
    const QString stem = SpotNameAllocator::archivedMediaStem(QStringLiteral("Take"), audioFiles, QStringLiteral("wav"), 10000);
    check(stem == QStringLiteral("Take_1"), QStringLiteral("the archived media stem reserves _N against the real Audio Files folder"));

    // The conform folder is new and empty, so the _1 in the file name comes from the stem reserved
    // above and not from a clash here.
    const auto conform = t / "SessionConform" / localPath(newUUIDText());
    std::filesystem::create_directories(conform);
    const auto media = conform / localPath(stem + QStringLiteral(".wav"));
    writeBytes(fromLocalPath(media), {});
    check(fromLocalPath(media.stem()) == stem && stem == QStringLiteral("Take_1"),
          QStringLiteral("clip and media carry the same _N name"));

    // Take.wav still exists in Audio Files, but without a folder there is nothing to compare with
    // and no suffix is added.
    check(SpotNameAllocator::archivedMediaStem(QStringLiteral("Take"), std::nullopt, QStringLiteral("wav"), 10000) ==
              QStringLiteral("Take"),
          QStringLiteral("without a known session folder the stem is left alone"));
}

}  // namespace lumeret::SpotContractsSelfCheck
