#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace lumeret {

class DiagnosticSnapshot;
struct SupportReport;

// The contract of the summary that travels with a support archive: only declared keys, canonical
// identifiers, times and codes, no private text, bounded counters and codes, under 32 KiB and
// repeatable byte for byte. Run first by the diagnostics self-test.
namespace SupportSubmissionSelfCheck {

using Payload = std::function<QByteArray(const SupportReport&, const DiagnosticSnapshot*)>;

// Runs the 20 assertions on `payload` (the support service's own unless a test feeds another); then
// writes the main fixture payload atomically to `output` when given (its folder is created) and
// prints "Support submission assertions passed: 20; outgoing fixture <bytes> bytes". A failed
// assertion throws SelfCheckError "support submission: …" and writes nothing; other errors pass
// through unchanged.
void run(const std::optional<QString>& output, const Payload& payload = {});

}  // namespace SupportSubmissionSelfCheck
}  // namespace lumeret
