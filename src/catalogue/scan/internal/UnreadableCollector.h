#pragma once
// What a scan could not read, gathered by the walk and the indexer, named in the scan's outcome.
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lumeret {
class DiagnosticOperation;
}

namespace lumeret::scanwalk {

// Each place (a folder or entry kept whole) and each file is a warning of the operation and counts;
// the first `limit` of each kind are listed, places first.
class UnreadableCollector {
public:
    UnreadableCollector(std::shared_ptr<DiagnosticOperation> operation, qsizetype limit);

    void recordPlace(const QString& path, std::exception_ptr error);
    void recordFile(const QString& path, std::exception_ptr error);
    // A file under a place already named: counted, not listed on its own.
    void countFile(std::exception_ptr error);

    // The places, then the files none of them holds, at most `limit` in all, with why each was not read.
    struct Listed {
        QStringList paths;
        QStringList reasons;
    };
    Listed listed(const std::function<bool(const QString&)>& underPlace);
    // Every place and file recorded, listed or not.
    qint64 count();

private:
    struct Entry {
        QString path;
        QString reason;
    };
    void record(std::vector<Entry>& kind, const QString& path, std::exception_ptr error);

    std::shared_ptr<DiagnosticOperation> operation_;
    std::mutex lock_;
    std::vector<Entry> places_;
    std::vector<Entry> files_;
    qint64 count_ = 0;
    qsizetype limit_;
};

}  // namespace lumeret::scanwalk
