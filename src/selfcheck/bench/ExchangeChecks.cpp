/*
 * Checks the export or the import of a catalogue index, one direction per call. Export mode copies
 * the snapshot, opens the copy and writes the index file from it; import mode opens a new
 * catalogue in the temporary folder and fills it from the source. Both end in the same count over
 * the working catalogue, and a mismatch throws before the success line is printed.
 */
#include "selfcheck/bench/RealAudioCheck.h"

#include "catalogue/exchange/IndexExchange.h"
#include "catalogue/exchange/IndexImport.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/SearchReader.h"
#include "selfcheck/bench/BenchmarkSupport.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <cstdio>

namespace lumeret::RealAudioCheck {

namespace {

// The success message below spells this number out as text, so the two have to change together.
constexpr qint64 expectedSounds = 71066;

}  // namespace

void exchange(const QString& source, bool exportMode, const std::optional<QString>& destination) {
    if (exportMode && !destination) {
        throw SelfCheckError::assertion(QStringLiteral("the exchange export needs a destination file"));
    }
    // First, so the catalogue is closed before the folder goes.
    const TemporaryFolder work(QStringLiteral("lumeret-exchange-qa-"));
    const QString working = work.filePath(QStringLiteral("working.sqlite"));
    if (exportMode) {
        BenchmarkSupport::copySnapshot(source, working);
    }
    Database catalogue(working);
    if (exportMode) {
        IndexExchange::exportIndex(catalogue, *destination);
    } else {
        IndexImport::importIndex(catalogue, IndexImport::prepareIndex(catalogue, source), false);
    }
    if (SearchReader(catalogue).resultCount(SearchQuery {}) != expectedSounds) {
        throw SelfCheckError::assertion(QStringLiteral("exchange compatibility lost rows"));
    }
    std::fputs("Exchange compatibility passed: 71066 sounds\n", stdout);
    std::fflush(stdout);
}

}  // namespace lumeret::RealAudioCheck
