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
    // Enters a stage with detail fields; by default the fields are dropped.
    virtual void stepWithFields(const QString& stage, const Fields& fields) {
        (void)fields;
        step(stage);
    }
    // Notes a problem that does not end the operation.
    virtual void warning(std::exception_ptr error) { (void)error; }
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
    // Records one event; error is null for plain events, else the failure the event reports with its
    // user-facing context.
    using EventRecorder = std::function<void(const QString& event, std::exception_ptr error, const QString& context,
                                             const CatalogueOperation::Fields& details)>;

    // An empty factory restores the default, which records nothing.
    static void setOperationFactory(OperationFactory factory);
    static std::shared_ptr<CatalogueOperation> startOperation(const QString& area, const QString& action,
                                                              const CatalogueOperation::Fields& fields);

    // An empty recorder restores the default, which records nothing.
    static void setEventRecorder(EventRecorder recorder);
    static void record(const QString& event, const CatalogueOperation::Fields& details);
    static void recordFailure(const QString& event, std::exception_ptr error, const QString& context,
                              const CatalogueOperation::Fields& details);

    // The operation the calling thread works for, or null. install() returns the previous one, which
    // the caller puts back with install() when its work ends.
    static std::shared_ptr<CatalogueOperation> currentOperation();
    static std::shared_ptr<CatalogueOperation> installCurrentOperation(std::shared_ptr<CatalogueOperation> operation);
};

}  // namespace lumeret
