/*
 * Verifies that copies of one sound file differ in identity while their audio stays the same. The
 * first check covers aliases made by the renderer, and the second takes a single library WAV
 * through delivery copies, Apple Events sends, session copies, modern publishing and staging. Both
 * read the source's UMID and hash before copying, then compare the BEXT UMIDs and data chunks of
 * the results and hash the source again. AIFF-named files follow the opposite rule: their bytes
 * have to come through unchanged.
 */
#include "selfcheck/speed/SpotSpeedSelfCheck.h"

#include "protools/engine/SessionMediaPublication.h"
#include "protools/engine/SpotStaging.h"
#include "selfcheck/kit/CheckFailure.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/media/LegacySpotMedia.h"
#include "spot/media/SpotDeliveryMedia.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QFile>

#include <stdexcept>

namespace lumeret::SpotSpeedSelfCheck {

namespace {

namespace fs = std::filesystem;

// The pattern repeats after 256 bytes: index 255 holds 0xFF and index 256 holds 0 again. It has no
// audio header, so files made from it are AIFF by extension only.
QByteArray countingBytes(int size) {
    QByteArray bytes(size, '\0');
    for (int n = 0; n < size; ++n) {
        bytes[n] = char(n % 256);
    }
    return bytes;
}

// encodeName gives the path in the file system's own byte encoding, so folder names outside ASCII
// survive the step from Qt to std::filesystem.
fs::path root(const TemporaryFolder& folder) { return fs::path(QFile::encodeName(folder.path()).toStdString()); }

// Compares resolved paths, so symbolic links and dot segments don't matter. It does not compare
// inodes: a hard link under a second name counts as another file.
bool sameFile(const fs::path& a, const fs::path& b) { return fs::weakly_canonical(a) == fs::weakly_canonical(b); }

// Removes staged containers when the check ends, the latest first.
struct Containers {
    std::vector<fs::path> paths;
    ~Containers() {
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
            // The error_code overload keeps a failed removal from throwing out of the destructor,
            // which could end the program while a failed check is unwinding.
            std::error_code ignored;
            fs::remove_all(*it, ignored);
        }
    }
};

}  // namespace

void uniqueSpotIDs() {
    TemporaryFolder folder(QStringLiteral("lumeret-uid-"));
    const fs::path dir = root(folder);
    const fs::path tone = dir / "Tone.wav";
    makeTone(tone, 1024);
    // The BEXT has to be in place before the digest is taken and the aliases are published,
    // because the checks below need a source UMID to compare against.
    appendBext(tone);
    TransferRenderer renderer(dir / "cache");
    const QString sourceDigest = sha256(tone);
    renderer.publishAlias(tone, dir / "Tone-1.wav");
    renderer.publishAlias(tone, dir / "Tone-2.wav");
    const fs::path one = dir / "Tone-1.wav";
    const fs::path two = dir / "Tone-2.wav";

    // Different inodes mean the two names share no storage, so a UMID written into one alias
    // cannot show up in the other.
    check(fileNumber(one) != fileNumber(two), "WAV aliases are independent files");
    check(sha256(one) != sha256(two), "each WAV alias has a distinct file hash");
    // Together with the differing hashes above, equal data chunks show that the difference between
    // the aliases lies outside the audio.
    check(chunk("data", one) == chunk("data", two), "WAV aliases keep identical audio");
    const auto sourceUMID = bextUMID(tone);
    const auto umid1 = bextUMID(one);
    const auto umid2 = bextUMID(two);
    // This has to come before the next check, which dereferences all three optionals.
    check(sourceUMID && umid1 && umid2, "each WAV alias carries a BEXT UMID");
    check(*umid1 != *umid2 && *umid1 != *sourceUMID && *umid2 != *sourceUMID, "each WAV alias has a unique BEXT UMID");
    check(sha256(tone) == sourceDigest, "publishing a WAV alias never changes the source");

    const fs::path aiff = dir / "Tone.aif";
    writeBytes(fromLocalPath(aiff), countingBytes(2048));
    renderer.publishAlias(aiff, dir / "Tone-1.aif");
    renderer.publishAlias(aiff, dir / "Tone-2.aif");
    // An equal inode means a link to the same file rather than a copy. Comparing inodes without
    // the device is enough here, since the files sit in one temporary folder.
    check(fileNumber(dir / "Tone-1.aif") == fileNumber(aiff) && fileNumber(dir / "Tone-2.aif") == fileNumber(aiff),
          "non-WAV aliases remain hard links");
    const QByteArray aiffBytes = readBytes(fromLocalPath(aiff));
    check(readBytes(fromLocalPath(dir / "Tone-1.aif")) == aiffBytes && readBytes(fromLocalPath(dir / "Tone-2.aif")) == aiffBytes,
          "non-WAV aliases keep their bytes untouched");
}

void deliveryCopies() {
    TemporaryFolder folder(QStringLiteral("lumeret-delivery-"));
    const fs::path dir = root(folder);
    // Declared after folder and therefore destroyed before it, so the staged containers are
    // removed while the temporary folder object still exists.
    Containers containers;
    const fs::path library = dir / "Library Tone.wav";
    makeTone(library, 1024);
    appendBext(library);
    const auto libraryUMID = bextUMID(library);
    const QString libraryDigest = sha256(library);
    const auto libraryPCM = chunk("data", library);
    // Hashes the library file anew on each call. It is asked after each route, so a failure points
    // at the route that ran just before.
    const auto intact = [&] { return sha256(library) == libraryDigest; };
    // Every copy that reaches the host carries a bext of its own: a copy that lost it never passes.
    const auto distinct = [](const std::optional<QByteArray>& a, const std::optional<QByteArray>& b) {
        // A missing first UMID fails, while a missing second one passes if the first is present.
        // That is why each copy is also passed as the first argument somewhere, usually against
        // libraryUMID.
        return a && a != b;
    };
    check(libraryUMID.has_value(), "the fixture carries a BEXT UMID");

    TransferRenderer renderer(dir / "cache");
    const fs::path rendered = renderer.renderSynchronously(TransferRequest(library));
    // The render result is the library file itself, not a copy. Stamping it directly would write
    // into the library, so the loop below copies first and stamps the copy.
    check(sameFile(rendered, library), "a whole-file Spot still reuses the library file at render time");

    const fs::path delivery = dir / "delivery";
    fs::create_directories(delivery);
    std::vector<fs::path> copies;
    for (int i = 0; i < 2; ++i) {
        // The name is asked for again on each pass, after the previous copy has been written. The
        // second pass therefore meets a taken name and has to get another one.
        const fs::path target =
            SpotDeliveryMedia::unusedURL(delivery, QString::fromStdString(rendered.filename().string()));
        SpotDeliveryMedia::cloneOrCopy(rendered, target);
        SpotDeliveryMedia::stamp(target);
        copies.push_back(target);
    }
    // These references stay valid because copies is not extended after the loop.
    const fs::path& d1 = copies[0];
    const fs::path& d2 = copies[1];
    check(d1 != d2, "each delivery copy has its own name");
    check(bextUMID(d1) && bextUMID(d2) && bextUMID(d1) != libraryUMID && bextUMID(d2) != libraryUMID &&
              bextUMID(d1) != bextUMID(d2),
          "each delivery copy has a unique BEXT UMID");
    check(chunk("data", d1) == libraryPCM && chunk("data", d2) == libraryPCM, "delivery copies keep the exact PCM bytes");
    check(intact(), "the library source is never modified");

    // Each send gets a folder of its own, so a clash of file names plays no part in this
    // comparison.
    const fs::path apple1 = dir / "apple-1";
    const fs::path apple2 = dir / "apple-2";
    fs::create_directories(apple1);
    fs::create_directories(apple2);
    const fs::path a1 = LegacySpotMedia::prepare(library, apple1, 48000, false);
    const fs::path a2 = LegacySpotMedia::prepare(library, apple2, 48000, false);
    check(distinct(bextUMID(a1), libraryUMID) && distinct(bextUMID(a2), libraryUMID) &&
              distinct(bextUMID(a1), bextUMID(a2)),
          "every Apple Events send gets a distinct BEXT UMID");
    check(chunk("data", a1) == libraryPCM && chunk("data", a2) == libraryPCM,
          "Apple Events copies keep the exact PCM bytes");
    check(intact(), "Apple Events never modifies the library source");

    const fs::path plain = dir / "Plain Tone.wav";
    makeTone(plain, 1024);
    const QString plainDigest = sha256(plain);
    const auto plainFormat = chunk("fmt ", plain);
    const auto plainPCM = chunk("data", plain);
    const fs::path handoff = LegacySpotMedia::prepare(plain, apple1, 48000, false);
    const auto handoffUMID = bextUMID(handoff);
    // A field of 64 zero bytes would still count as a present UMID, so it is ruled out separately.
    check(handoffUMID && *handoffUMID != QByteArray(64, '\0'),
          "the private plain-WAV handoff receives a unique BEXT UMID");
    const auto handoffBext = chunk("bext", handoff);
    // 602 bytes is the fixed part of a bext chunk, so this size also means that no coding history
    // follows it.
    check(handoffBext && handoffBext->size() == 602, "the synthesized BEXT is a complete version-1 BWF metadata block");
    check(chunk("fmt ", handoff) == plainFormat && chunk("data", handoff) == plainPCM,
          "adding BEXT preserves fmt and audio data byte-for-byte");
    check(sha256(plain) == plainDigest && !chunk("bext", plain), "the original plain WAV remains unchanged and without BEXT");

    // Has to be read before the next call: prepare is expected to return the same file with a new
    // stamp, and reading a1 afterwards would compare the new UMID with itself.
    const auto u0 = bextUMID(a1);
    // In the calls that pass true, the source already lies in the target folder and the same file
    // is expected back. The calls that pass false start from a file outside it.
    const fs::path reused = LegacySpotMedia::prepare(a1, apple1, 48000, true);
    check(sameFile(reused, a1) && distinct(bextUMID(reused), u0), "a reused Apple Events session copy is stamped again");

    const fs::path session = dir / "Session Audio Files";
    fs::create_directories(session);
    // Archiving and then stamping puts a session copy in place with the known UMID u1. The send
    // that follows has to replace that UMID without making another file.
    const fs::path s1 = MetadataWAVConformer::archiveOriginalBext(library, session / "Library Tone.wav");
    SpotDeliveryMedia::stamp(s1);
    const auto u1 = bextUMID(s1);
    const fs::path t1 = LegacySpotMedia::prepare(s1, session, 48000, true);
    check(sameFile(t1, s1) && distinct(bextUMID(t1), libraryUMID) && distinct(bextUMID(t1), u1),
          "the Apple Events session copy gets a fresh UMID on every send");
    check(chunk("data", t1) == libraryPCM, "the Apple Events session copy keeps the exact PCM bytes");
    check(intact(), "the Apple Events path leaves the library source intact");

    const fs::path s2 = MetadataWAVConformer::archiveOriginalBext(library, session / "Library Tone_2.wav");
    SpotDeliveryMedia::stamp(s2);
    const fs::path t2 = LegacySpotMedia::prepare(s2, session, 48000, true);
    // t1 still carries the stamp of its own send, so this compares two session files made from the
    // same library sound.
    check(distinct(bextUMID(t2), libraryUMID) && distinct(bextUMID(t2), bextUMID(t1)),
          "two full-file Apple Events Spots have different BEXT UMIDs");
    check(chunk("data", t2) == libraryPCM && intact(),
          "the second Apple Events Spot keeps the PCM and the library source intact");

    const fs::path audioFiles = dir / "Audio Files";
    fs::create_directories(audioFiles);
    // Both calls use the same source and folder. If the second returned the first file again, the
    // two UMIDs would be equal and the check below would fail.
    const fs::path m1 = SessionMediaPublication::publishModernSpotMedia(library, audioFiles);
    const fs::path m2 = SessionMediaPublication::publishModernSpotMedia(library, audioFiles);
    check(distinct(bextUMID(m1), libraryUMID) && distinct(bextUMID(m2), libraryUMID) &&
              distinct(bextUMID(m1), bextUMID(m2)),
          "every modern Audio Files copy gets a distinct BEXT UMID");
    check(chunk("data", m1) == libraryPCM && chunk("data", m2) == libraryPCM,
          "modern Audio Files copies keep the exact PCM bytes");
    check(intact(), "modern publishing never modifies the library source");

    const fs::path staging = dir / "staging";
    const StagedMedia first = PTSLSpotStaging::stageForProTools(library, std::nullopt, staging);
    // Recorded straight after staging, so the container is still removed if the next staging or a
    // later check throws.
    containers.paths.push_back(first.container);
    const StagedMedia second = PTSLSpotStaging::stageForProTools(library, std::nullopt, staging);
    containers.paths.push_back(second.container);
    // Both files keep the library name, so they can only be separate files if each lies in a
    // folder of its own.
    check(first.file.filename() == library.filename() && second.file.filename() == library.filename(),
          "staged hand-offs keep the Spot-visible name");
    check(distinct(bextUMID(first.file), libraryUMID) && distinct(bextUMID(second.file), libraryUMID) &&
              distinct(bextUMID(first.file), bextUMID(second.file)),
          "every staged hand-off gets a distinct BEXT UMID");
    check(chunk("data", first.file) == libraryPCM && chunk("data", second.file) == libraryPCM,
          "staged hand-offs keep the exact PCM bytes");
    check(intact(), "staging never modifies the library source");

    const fs::path aiff = dir / "Tone.aif";
    const QByteArray bytes = countingBytes(4096);
    writeBytes(fromLocalPath(aiff), bytes);
    const StagedMedia third = PTSLSpotStaging::stageForProTools(aiff, std::nullopt, staging);
    containers.paths.push_back(third.container);
    // The source is read again as well, so a change made through a shared inode would show up
    // here.
    check(readBytes(fromLocalPath(third.file)) == bytes && readBytes(fromLocalPath(aiff)) == bytes,
          "non-WAV staging keeps both copies byte-for-byte intact");
}

}  // namespace lumeret::SpotSpeedSelfCheck
