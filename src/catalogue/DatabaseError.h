#pragma once

#include "diagnostics/taxonomy/ClassifiedError.h"
#include "platform/NativeError.h"

#include <QString>

#include <exception>
#include <string>
#include <utility>

namespace lumeret {

// The error of catalogue operations. A SQLite failure is classified by its result code; the other
// cases carry no code, so only their area is known.
class DatabaseError : public std::exception, public ClassifiedError {
public:
    enum class Kind { open, execute, prepare, sqlite };
    // The steps a SQLite failure can come from here; raw values are the diagnostic stage names.
    enum class Stage { open, prepare, execute };

    // Opening or isolating a database file failed, with a sentence of its own.
    static DatabaseError open(QString message) { return DatabaseError(Kind::open, std::move(message)); }
    // An exchange operation refused its input, with a sentence for the user.
    static DatabaseError execute(QString message) { return DatabaseError(Kind::execute, std::move(message)); }
    static DatabaseError prepare(QString message) { return DatabaseError(Kind::prepare, std::move(message)); }
    // SQLite reported a failure: the connection's primary and extended result codes (21 without one).
    static DatabaseError sqlite(Stage stage, qint64 code, qint64 extended) {
        DatabaseError error(Kind::sqlite, QString());
        error.stage_ = stage;
        error.code_ = code;
        error.extended_ = extended;
        error.what_ = error.userMessage().toStdString();
        return error;
    }

    Kind kind() const { return kind_; }
    const QString& message() const { return message_; }
    Stage stage() const { return stage_; }
    qint64 code() const { return code_; }
    qint64 extended() const { return extended_; }

    static QString rawValue(Stage stage) {
        switch (stage) {
        case Stage::open: return QStringLiteral("open");
        case Stage::prepare: return QStringLiteral("prepare");
        case Stage::execute: return QStringLiteral("execute");
        }
        return {};
    }

    // The extended code never appears.
    QString userMessage() const override {
        if (kind_ != Kind::sqlite) {
            return message_;
        }
        return QStringLiteral("Index operation ") + rawValue(stage_) + QStringLiteral(" failed (SQLite ") +
               QString::number(code_) + QStringLiteral(").");
    }

    const char* what() const noexcept override { return what_.c_str(); }

    DiagnosticClassification classification() const override {
        if (kind_ != Kind::sqlite) {
            DiagnosticClassification result {DiagnosticReason::unknownReason, DiagnosticArea::database,
                                             DiagnosticStage::unknown};
            result.evidence = QStringLiteral("unknown");
            // The sentence was written for the user; a traced operation around it keeps it.
            result.userMessageSurvivesWrapping = true;
            return result;
        }
        DiagnosticClassification result {sqliteDiagnosticReason(code_), DiagnosticArea::database, diagnosticStage()};
        result.nativeCode = DiagnosticClassification::NativeCode {NativeError::sqliteDomain, code_, extended_};
        return result;
    }

private:
    DiagnosticStage diagnosticStage() const {
        switch (stage_) {
        case Stage::open: return DiagnosticStage::open;
        case Stage::prepare: return DiagnosticStage::prepare;
        case Stage::execute: return DiagnosticStage::execute;
        }
        return DiagnosticStage::unknown;
    }

    DatabaseError(Kind kind, QString message) : kind_(kind), message_(std::move(message)), what_(message_.toStdString()) {}

    Kind kind_;
    QString message_;
    Stage stage_ = Stage::execute;
    qint64 code_ = 0;
    qint64 extended_ = 0;
    std::string what_;
};

}  // namespace lumeret
