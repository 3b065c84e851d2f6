#pragma once

#include <QMap>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace lumeret {

// A failure the catalogue classifies itself, by the raw names of the diagnostic reason, area and stage,
// with detail fields and the error that caused it. Header-only: diagnostics turns it into its own
// failure without the catalogue linking diagnostics.
class CatalogueFailure : public std::exception {
public:
    // reason absent: the reason is the one the underlying error is classified as.
    CatalogueFailure(std::optional<QString> reason, QString area, QString stage, QMap<QString, QString> fields,
                     QString message, std::exception_ptr underlying = nullptr)
        : reason_(std::move(reason)),
          area_(std::move(area)),
          stage_(std::move(stage)),
          fields_(std::move(fields)),
          message_(std::move(message)),
          underlying_(std::move(underlying)),
          what_(message_.toStdString()) {}

    const std::optional<QString>& reason() const { return reason_; }
    const QString& area() const { return area_; }
    const QString& stage() const { return stage_; }
    const QMap<QString, QString>& fields() const { return fields_; }
    const QString& message() const { return message_; }
    const std::exception_ptr& underlying() const { return underlying_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::optional<QString> reason_;
    QString area_;
    QString stage_;
    QMap<QString, QString> fields_;
    QString message_;
    std::exception_ptr underlying_;
    std::string what_;
};

}  // namespace lumeret
