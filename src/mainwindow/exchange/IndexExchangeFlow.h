#pragma once

#include "mainwindow/exchange/IndexLocations.h"
#include "platform/SerialQueue.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace lumeret {

class Database;
class PreparedIndex;

// Export of the catalogue into an index file and import of one: the panels (sheets on the window),
// validation, the confirmation for sounds in unexpected places, the merge and the status texts. The
// catalogue work runs on a queue of its own and answers on the main thread; answers due after the flow
// is gone are dropped. Blocks still waiting run before the flow goes, so the database must outlive it.
class IndexExchangeFlow {
public:
    static inline const QString fileExtension = QStringLiteral("lumeretindex");
    static inline const QString exportContext = QStringLiteral("Export index");
    static inline const QString importContext = QStringLiteral("Import index");
    static inline const QString confirmButton = QStringLiteral("Import Including Relinks");

    IndexExchangeFlow(Database& database, QWidget* window);
    ~IndexExchangeFlow();
    IndexExchangeFlow(const IndexExchangeFlow&) = delete;
    IndexExchangeFlow& operator=(const IndexExchangeFlow&) = delete;

    // Main thread.
    void exportIndex();
    void importIndex();
    bool importInProgress() const { return importInProgress_; }

    // The confirmation's informative text; empty when nothing needs confirming.
    static QString confirmationText(qint64 externalCount, const QStringList& externalExamples,
                                    const IndexLocations::Review& locations);

    // Waits until the catalogue work submitted so far has run (its answer is posted, not delivered).
    void waitForIdle();

    // Main thread: the status line, the error display, and the refresh of libraries and search after a
    // merge.
    std::function<void(const QString&)> onStatus;
    std::function<void(const std::exception_ptr&, const QString& context)> onError;
    std::function<void()> onMerged;

private:
    void exportTo(const QString& path);
    void validate(const QString& path);
    void validated(std::shared_ptr<PreparedIndex> prepared, const IndexLocations::Review& locations);
    void mergePreparedIndex(std::shared_ptr<PreparedIndex> prepared, bool allowExternalPaths);
    void status(const QString& text);
    void error(const std::exception_ptr& error, const QString& context);
    // Runs work on the queue and hands its result to done on the main thread while the flow lives.
    void background(std::function<std::function<void()>()> work);

    Database& database_;
    QWidget* window_;
    bool importInProgress_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SerialQueue queue_;
};

}  // namespace lumeret
