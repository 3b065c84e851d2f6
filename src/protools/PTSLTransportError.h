#pragma once

#include <QString>

#include <stdexcept>

namespace lumeret {

// Every failure of the helper transport. `unavailable` guarantees nothing reached Pro Tools;
// `lostAfterSend` means the request may have run; `interrupted` and `timedOut` abandoned a sent request.
class PTSLTransportError : public std::runtime_error {
public:
    enum class Case { unavailable, lostAfterSend, interrupted, timedOut };

    static PTSLTransportError unavailable(const QString& reason) { return {Case::unavailable, reason}; }
    static PTSLTransportError lostAfterSend(const QString& reason) { return {Case::lostAfterSend, reason}; }
    static PTSLTransportError interrupted() { return {Case::interrupted, {}}; }
    static PTSLTransportError timedOut() { return {Case::timedOut, {}}; }

    Case value() const { return case_; }
    const QString& reason() const { return reason_; }

private:
    PTSLTransportError(Case value, QString reason)
        : std::runtime_error(("PTSL helper transport: " + (reason.isEmpty() ? QStringLiteral("abandoned") : reason)).toStdString()),
          case_(value),
          reason_(std::move(reason)) {}

    Case case_;
    QString reason_;
};

}  // namespace lumeret
