#include "catalogue/scan/internal/UnreadableCollector.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"

#include <utility>

namespace lumeret::scanwalk {

UnreadableCollector::UnreadableCollector(std::shared_ptr<DiagnosticOperation> operation, qsizetype limit)
    : operation_(std::move(operation)), limit_(limit) {}

void UnreadableCollector::recordPlace(const QString& path, std::exception_ptr error) {
    record(places_, path, std::move(error));
}

void UnreadableCollector::recordFile(const QString& path, std::exception_ptr error) {
    record(files_, path, std::move(error));
}

void UnreadableCollector::countFile(std::exception_ptr error) {
    operation_->warning(std::move(error));
    std::lock_guard guard(lock_);
    ++count_;
}

UnreadableCollector::Listed UnreadableCollector::listed(const std::function<bool(const QString&)>& underPlace) {
    std::lock_guard guard(lock_);
    Listed result;
    for (const auto* kind : {&places_, &files_}) {
        for (const Entry& entry : *kind) {
            if (result.paths.size() == limit_) {
                return result;
            }
            if (kind == &files_ && underPlace(entry.path)) {
                continue;
            }
            result.paths.append(entry.path);
            result.reasons.append(entry.reason);
        }
    }
    return result;
}

qint64 UnreadableCollector::count() {
    std::lock_guard guard(lock_);
    return count_;
}

void UnreadableCollector::record(std::vector<Entry>& kind, const QString& path, std::exception_ptr error) {
    {
        std::lock_guard guard(lock_);
        ++count_;
        // Only a listed path is worded: a share that goes can refuse every one of its files.
        if (qsizetype(kind.size()) < limit_) {
            kind.push_back(Entry{path, describeError(error)});
        }
    }
    operation_->warning(std::move(error));
}

}  // namespace lumeret::scanwalk
