/*
 * Checks favourite-list reading and library scanning against bad input, large input and
 * interruption. The list step rewrites one JSON file again and again and reads it back under a
 * byte ceiling. The scan step first drains a candidate spool by itself, then runs three scans of
 * one library through the same indexer: cancelled, complete, and with its folder gone. Each scan
 * starts from the index the previous one left, so their order is part of the test. Scans report
 * through a completion that fills a shared slot while the main loop runs.
 */
#include "catalogue/exchange/FavoriteListImport.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/scan/ScanCandidateStore.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "platform/CancellationError.h"
#include "selfcheck/core/CatalogueRows.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/MainLoop.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/security/SecuritySelfCheck.h"
#include "selfcheck/security/SecuritySteps.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <variant>
#include <vector>

namespace lumeret::SecuritySelfCheck {

namespace {

// 64 × 1024 × 1024 bytes. The largest list below has 150,000 entries of about 40 bytes, some 6 MB,
// so this ceiling does not decide its result.
constexpr qint64 listBound = 67108864;

// Checks nothing, so that lists with a wrong version or bad paths can be written too. Without
// paths the archive still holds an empty array rather than null.
void writeList(const QString& path, qint64 formatVersion, const QString& name, const QStringList& paths) {
    nlohmann::json archive{{"formatVersion", formatVersion}, {"name", name.toStdString()}, {"paths", nlohmann::json::array()}};
    for (const QString& entry : paths) {
        archive["paths"].push_back(entry.toStdString());
    }
    writeBytes(path, QByteArray::fromStdString(archive.dump()));
}

using ScanResult = std::variant<LibraryIndexer::Outcome, std::exception_ptr>;

// The slot is shared with the completion, which may still come after the wait gave up.
std::shared_ptr<std::optional<ScanResult>> startScan(LibraryIndexer& indexer, const LibraryRoot& library,
                                                     LibraryIndexer::ProgressHandler progress = {}) {
    auto slot = std::make_shared<std::optional<ScanResult>>();
    // An empty handler is replaced by one that does nothing, so the indexer gets something it can
    // call.
    indexer.scan(library, progress ? std::move(progress) : [](const LibraryIndexer::Progress&) {},
                 [slot](const ScanResult& result) { *slot = result; });
    return slot;
}

// The dereference relies on the wait returning normally only once the slot is filled; a time-out
// has to leave by exception.
ScanResult waitFor(const std::shared_ptr<std::optional<ScanResult>>& slot) {
    waitOnMainLoop([&] { return slot->has_value(); }, 30.0, QStringLiteral("asynchronous regression test timed out"));
    return **slot;
}

}  // namespace

void jsonLists(const QString& root) {
    const QString list = root + QStringLiteral("/list.json");
    const QString offline = QStringLiteral("/Volumes/Offline/Ba\u00f1o.wav");
    const QString relinked = QStringLiteral("/Elsewhere/explicit-relink.wav");

    // The first path comes again at the end; keeping its first occurrence gives offline, relinked,
    // while keeping the last would give relinked, offline.
    writeList(list, 1, QStringLiteral("Sound list"), {offline, relinked, offline});
    const QStringList paths = FavoriteListImport::read(list, listBound).paths;
    // Compared as sets first, so that a lost entry and a wrong order fail with different messages.
    verify(QSet<QString>(paths.begin(), paths.end()) == QSet<QString>{offline, relinked},
           QStringLiteral("JSON preserves offline paths and external relinks while removing duplicates"));
    verify(paths == QStringList{offline, relinked},
           QStringLiteral("JSON retains first-occurrence ordering after deduplication"));
    // The same file was just read under the large ceiling, so only its size can be the reason for
    // refusal here.
    verify(refuses([&] { FavoriteListImport::read(list, 8); }), QStringLiteral("JSON ceiling enforced by bounded reading"));

    writeBytes(list, QByteArrayLiteral("{malformed"));
    verify(refuses([&] { FavoriteListImport::read(list, listBound); }), QStringLiteral("malformed JSON rejected"));
    writeList(list, 2, QStringLiteral("Future"), {});
    verify(refuses([&] { FavoriteListImport::read(list, listBound); }),
           QStringLiteral("unsupported JSON format rejected"));
    writeList(list, 1, QStringLiteral("Bad"), {QStringLiteral("../private.wav")});
    verify(refuses([&] { FavoriteListImport::read(list, listBound); }), QStringLiteral("invalid JSON paths rejected"));

    QStringList large;
    large.reserve(150000);
    for (int n = 0; n < 150000; ++n) {
        large.append(QStringLiteral("/Volumes/HugeLibrary/sound-") + QString::number(n) + QStringLiteral(".wav"));
    }
    writeList(list, 1, QStringLiteral("Large valid list"), large);
    verify(FavoriteListImport::read(list, listBound).paths.size() == 150000,
           QStringLiteral("JSON accepts more than 100000 valid entries"));
}

void scans(const QString& root) {
    // Two candidates fit in memory, so the other 248 go to disk and come back as 100, 100 and 48.
    ScanCandidateStore spool(2);
    for (int n = 0; n < 250; ++n) {
        // The index doubles as size and modification time, which lets the loop below spot a
        // swapped or altered candidate. No such files are created.
        spool.append(ScanCandidate{localPath(root + QStringLiteral("/spool-%1.wav").arg(n)), n, double(n)});
    }
    spool.finishAppending();
    std::vector<ScanCandidate> collected;
    std::vector<size_t> batches;
    // An empty batch marks the end, and reading starts only after appending was declared finished.
    for (std::vector<ScanCandidate> batch = spool.nextBatch(); !batch.empty(); batch = spool.nextBatch()) {
        batches.push_back(batch.size());
        collected.insert(collected.end(), batch.begin(), batch.end());
    }
    // Two from memory, then the spool on disk, never mixed in one batch.
    verify(collected.size() == 250 && spool.count() == 250 && spool.directory().has_value() &&
               batches == std::vector<size_t>{2, 100, 100, 48},
           QStringLiteral("bounded memory spills to disk without limiting the library"));
    bool ordered = true;
    for (size_t n = 0; n < collected.size(); ++n) {
        ordered = ordered && collected[n].fileSize == qint64(n) && collected[n].modifiedAt == double(n);
    }
    verify(ordered, QStringLiteral("spooling preserves ordering and metadata across batch boundaries"));

    const QString folder = root + QStringLiteral("/scan");
    expect(QDir().mkpath(folder), QStringLiteral("could not create the scan folder"));
    const QByteArray silence(64, '\0');
    for (int k = 0; k < 1200; ++k) {
        writeBytes(folder + QStringLiteral("/sound-%1.wav").arg(k), silence);
    }
    Database database(QStringLiteral(":memory:"));
    LibraryStore libraries(database);
    SearchReader search(database);
    const LibraryRoot library = libraries.addLibrary(QStringLiteral("Scan cancellation"), folder, std::nullopt);
    // This row has no file on disk. It shows whether a scan touched the index: 1 sound before,
    // 1200 after a complete scan that drops it.
    SelfCheck::scanRows(database, library.id, {file(library.id, folder + QStringLiteral("/previous.wav"))});

    // One indexer serves the three scans, so a cancel that stuck to it would make the second one
    // fail.
    LibraryIndexer indexer(database);
    // The slot is kept because a cancelled scan still reports through its completion, with an
    // error.
    const auto cancelled = startScan(indexer, library);
    // As the stop command does it, before the scan could change anything.
    indexer.cancelAll();
    const ScanResult first = waitFor(cancelled);
    // get_if rather than get, so an unexpected success gives the message below instead of a
    // variant access error.
    const auto* firstError = std::get_if<std::exception_ptr>(&first);
    expect(firstError != nullptr, QStringLiteral("cancelled scan unexpectedly completed"));
    verify(CancellationError::isCancellation(*firstError), QStringLiteral("cancel immediately interrupts the active scan"));
    verify(search.resultCount(SearchQuery{}) == 1, QStringLiteral("cancelled scan preserves the previous index"));

    // Collects the distinct totals reported; exactly {1200} means that no report used another
    // denominator. Reports without a total are skipped.
    auto totals = std::make_shared<std::set<qint64>>();
    const ScanResult second = waitFor(startScan(indexer, library, [totals](const LibraryIndexer::Progress& progress) {
        if (progress.total) {
            totals->insert(*progress.total);
        }
    }));
    if (const auto* error = std::get_if<std::exception_ptr>(&second)) {
        // Passes the scan's own error on, which says more than a failed count would.
        std::rethrow_exception(*error);
    }
    verify(std::get<LibraryIndexer::Outcome>(second).scanned == 1200 && *totals == std::set<qint64>{1200},
           QStringLiteral("fresh scan after cancellation keeps the exact progress denominator"));
    verify(search.resultCount(SearchQuery{}) == 1200,
           QStringLiteral("complete spooled scan reconciles changed and removed sounds"));

    expect(QDir(folder).removeRecursively(), QStringLiteral("could not remove the scan folder"));
    const ScanResult third = waitFor(startScan(indexer, library));
    verify(std::holds_alternative<std::exception_ptr>(third), QStringLiteral("missing root unexpectedly scanned"));
    verify(search.resultCount(SearchQuery{}) == 1200,
           QStringLiteral("disconnected-root scan does not erase the existing index"));
    // Read again from the store, since library is a value obtained before the scans and does not
    // follow later changes.
    const std::vector<LibraryRoot> after = libraries.libraries();
    verify(!after.empty() && !after.front().isOnline, QStringLiteral("disconnected-root scan marks the library offline"));
}

}  // namespace lumeret::SecuritySelfCheck
