#pragma once

#include <QMap>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace lumeret {

// A traced operation as the catalogue uses it (started, steps, one finish). The diagnostics layer
// provides the real one through CatalogueEvents; by default nothing is recorded.
class CatalogueOperation {
public:
    using Fields = QMap<QString, QString>;
    virtual ~CatalogueOperation() = default;
    // Enters a stage ("window", "count").
    virtual void step(const QString& stage) { (void)stage; }
    // The error callers should report for this operation (by default the error itself).
    virtual std::exception_ptr failure(std::exception_ptr error) { return error; }
    // Ends the operation once; later calls are ignored by the real implementation.
    virtual void finish(std::exception_ptr error, const QString& result, const Fields& fields) {
        (void)error;
        (void)result;
        (void)fields;
    }
};

// The catalogue's seam to diagnostics, wired by the application. Thread-safe.
class CatalogueEvents {
public:
    using OperationFactory = std::function<std::shared_ptr<CatalogueOperation>(
        const QString& area, const QString& action, const CatalogueOperation::Fields& fields)>;

    // An empty factory restores the default, which records nothing.
    static void setOperationFactory(OperationFactory factory);
    static std::shared_ptr<CatalogueOperation> startOperation(const QString& area, const QString& action,
                                                              const CatalogueOperation::Fields& fields);
};

}  // namespace lumeret
