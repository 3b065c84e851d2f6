/*
 * Two checks that need no audio and share no state, so either can run first. The name check puts a
 * table of names through the sanitiser, then writes two small files and sends both through one
 * renderer, telling a copy from an in-place transfer by comparing the answered path with the
 * source path. The refresh check builds its sibling files as plain values and asks for the one
 * that can stand in for a missing file, or for none. Both stop at the first expectation that
 * fails.
 */
#include "selfcheck/core/NameStages.h"

#include "mainwindow/files/SoundFileCommands.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/render/TransferRequest.h"

#include <QFile>

#include <filesystem>

namespace lumeret::SelfCheck {

namespace {

// Defined through sanitized() itself, so a name counts as clean exactly when sanitising leaves it
// unchanged and no second list of rules can drift away from the first.
bool isClean(const QString& name) { return ProToolsName::sanitized(name) == name; }

// Renders the whole-file request of a source into the renderer's own folder and answers the output.
QString transferred(TransferRenderer& renderer, const QString& source) {
    return fromLocalPath(renderer.renderSynchronously(TransferRequest(localPath(source))));
}

}  // namespace

void proToolsNames() {
    struct Sanitized {
        QString input;
        QString expected;
        const char* message;
    };
    // A forbidden character becomes one hyphen, so the closing quote in the fifth group leaves a
    // hyphen at the end. The double space in the PORSCHE row must survive: runs of spaces are not
    // collapsed.
    const Sanitized names[] = {
        {QStringLiteral("WATRDran-Ba\u00F1o-Cadena_Cadena ba\u00F1o publico"),
         QStringLiteral("WATRDran-Bano-Cadena_Cadena bano publico"), "accents come across as plain letters"},
        {QStringLiteral("Ban\u0303o"), QStringLiteral("Bano"), "a decomposed \u00F1 is handled too"},
        {QStringLiteral("01 AIRPLANE, JET F:A-18 HORNET"), QStringLiteral("01 AIRPLANE, JET F-A-18 HORNET"),
         "a colon becomes a hyphen"},
        {QStringLiteral("mix*final?take\"one\""), QStringLiteral("mix-final-take-one-"),
         "every character on Avid's list is replaced"},
        {QStringLiteral("a/b\\c|d<e>f"), QStringLiteral("a-b-c-d-e-f"), "slashes, pipes and angle brackets too"},
        {QStringLiteral("01 AUTO, PORSCHE 911 '90 EXT  START, IDLE"), QStringLiteral("01 AUTO, PORSCHE 911 '90 EXT  START, IDLE"),
         "commas and apostrophes survive"},
        {QStringLiteral("Doors & Windows (heavy) [alt]"), QStringLiteral("Doors & Windows (heavy) [alt]"),
         "ampersands, parentheses and brackets survive"},
        {QStringLiteral("name."), QStringLiteral("name"), "a trailing dot is dropped"},
        {QStringLiteral("   "), QStringLiteral("Audio"), "a name that sanitises to nothing still opens"},
    };
    for (const Sanitized& name : names) {
        expect(ProToolsName::sanitized(name.input) == name.expected, QString::fromUtf8(name.message));
    }
    expect(ProToolsName::sanitizedFilename(QStringLiteral("Ba\u00F1o lluvia.wav")) == QStringLiteral("Bano lluvia.wav"),
           QStringLiteral("the extension is kept"));
    expect(isClean(QStringLiteral("01 Gutterball")) && !isClean(QStringLiteral("Ba\u00F1o")),
           QStringLiteral("isClean answers before anything is copied"));

    // The renderer's cache is inside the stage folder: the application's transfer cache is never used.
    const TemporaryFolder folder(QStringLiteral("lumeret-name-test-"));
    const QString dirty = folder.filePath(QStringLiteral("Ba\u00F1o de sol.wav"));
    // The 64 zero bytes carry no audio header, so this part tests naming and copying, not
    // decoding.
    writeBytes(dirty, QByteArray(64, '\0'));
    TransferRenderer renderer(localPath(folder.filePath(QStringLiteral("cache"))));

    const QString copy = transferred(renderer, dirty);
    expect(copy != dirty, QStringLiteral("a dirty name is copied rather than transferred in place"));
    const std::filesystem::path copyName = localPath(copy).filename();
    expect(isClean(fromLocalPath(copyName.stem())), QStringLiteral("the copy carries a clean name"));
    // The exact name is compared, so whatever tells two cached copies apart has to sit in the
    // folder path. A key added to the stem would pass the clean-name check above and fail here.
    expect(fromLocalPath(copyName) == QStringLiteral("Bano de sol.wav"),
           QStringLiteral("cache identity stays out of the Pro Tools-visible filename"));

    const QString clean = folder.filePath(QStringLiteral("Sol.wav"));
    writeBytes(clean, QByteArray(64, '\0'));
    expect(transferred(renderer, clean) == clean, QStringLiteral("a clean name is still transferred in place, with no copy"));
}

void singleFileRefresh() {
    // All candidates share one folder and the date 1000.0, so a case can differ only in size, in
    // the missing file's date and in the indexed paths.
    const auto candidate = [](const char* name, qint64 size) {
        return FileRefresh::Candidate {std::filesystem::path("/lib/Water") / name, size, 1000.0};
    };
    // Three of the four have the missing file's size of 4096 bytes, so size alone cannot separate
    // them; only the one of 9999 bytes drops out by size.
    const FileRefresh::Candidate renamed = candidate("WATRDran-nuevo nombre.wav", 4096);
    const FileRefresh::Candidate other = candidate("otro.wav", 9999);
    const FileRefresh::Candidate indexed = candidate("ya indexado.wav", 4096);
    const FileRefresh::Candidate twin = candidate("gemelo.wav", 4096);

    struct Case {
        double modifiedAt;
        std::vector<FileRefresh::Candidate> candidates;
        QSet<QString> indexedPaths;
        // Points at one of the candidates above, which outlive the table; null means that no match
        // may be answered. The vectors hold copies, so the result is compared by path and not by
        // address.
        const FileRefresh::Candidate* expected;
        const char* message;
    };
    const Case cases[] = {
        {1000.0, {renamed, other}, {}, &renamed, "a single unindexed sibling with the same size and date is the renamed file"},
        {1000.4, {renamed}, {}, &renamed, "a sub-second difference in the date still matches"},
        {1000.0, {renamed, indexed}, {fromLocalPath(indexed.url)}, &renamed, "siblings that are already in the index are not candidates"},
        {1000.0, {renamed, twin}, {}, nullptr, "two equally good matches are left to a person"},
        {1000.0, {other}, {}, nullptr, "nothing matching means nothing is guessed"},
    };
    for (const Case& c : cases) {
        // The missing file as the catalogue holds it: only its size and time take part.
        AudioRecord missing;
        missing.fileSize = 4096;
        missing.modifiedAt = c.modifiedAt;
        const auto match = SoundFileCommands::renamedMatch(missing, c.candidates, c.indexedPaths);
        // Where nothing is expected, a match of any kind is a failure, so a guess between two
        // equal siblings does not pass.
        const bool right = c.expected ? (match && match->url == c.expected->url) : !match;
        expect(right, QString::fromUtf8(c.message));
    }
}

}  // namespace lumeret::SelfCheck
