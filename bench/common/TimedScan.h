#pragma once
// One scan of a library by the catalogue's own indexer, timed until its completion is seen on the main
// thread; a scan that fails or finds another number of sounds than expected throws.
#include "catalogue/scan/LibraryIndexer.h"

#include <QEventLoop>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace lumeret::bench {

inline double timedScan(LibraryIndexer& indexer, const LibraryRoot& library, qint64 expected) {
    QEventLoop loop;
    std::optional<LibraryIndexer::Outcome> outcome;
    std::exception_ptr error;
    const auto start = std::chrono::steady_clock::now();
    indexer.scan(library, {}, [&](const std::variant<LibraryIndexer::Outcome, std::exception_ptr>& result) {
        if (const auto* value = std::get_if<LibraryIndexer::Outcome>(&result)) {
            outcome = *value;
        } else {
            error = std::get<std::exception_ptr>(result);
        }
        loop.quit();
    });
    loop.exec();
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (error) {
        std::rethrow_exception(error);
    }
    if (!outcome || outcome->scanned != expected) {
        throw std::runtime_error("the scan wrote " + std::to_string(outcome ? outcome->scanned : -1) + " files, not " +
                                 std::to_string(expected));
    }
    return elapsed;
}

}  // namespace lumeret::bench
