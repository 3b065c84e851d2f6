/*
 * Turns an in-flight exception into the host error kind that issue classification works with.
 * install() hands recognize() to SupportIssue, which can then pass it exceptions; the result
 * carries a text only for kinds whose exception supplies one, and is empty for a null pointer or
 * an unlisted type.
 */
#include "support/SupportErrorRecognizer.h"

#include "catalogue/DatabaseError.h"
#include "spot/ReaperError.h"
#include "transfer/PTSLError.h"
#include "transfer/TransferErrors.h"

namespace lumeret {

// An exception_ptr cannot be inspected directly, so the error is rethrown here and sorted by its
// type. Handlers are tried from top to bottom, so a handler for a derived type must stand before
// one for its base.
std::optional<SupportIssue::HostError> SupportErrorRecognizer::recognize(const std::exception_ptr& error) {
    using Kind = SupportIssue::HostError::Kind;
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const TransferPreparationError& e) {
        return SupportIssue::HostError{Kind::transferPreparation, e.validationRule};
    } catch (const PTSLError& e) {
        // There is no default case: a value not listed leaves the switch and ends at the final
        // nullopt.
        switch (e.value()) {
        case PTSLError::Case::execution: return SupportIssue::HostError{Kind::ptslExecution, e.text()};
        case PTSLError::Case::rejected: return SupportIssue::HostError{Kind::ptslRejected, e.text()};
        case PTSLError::Case::appleEventPlacementUnverified:
            return SupportIssue::HostError{Kind::ptslAppleEventPlacementUnverified, {}};
        case PTSLError::Case::bridgeMissing: return SupportIssue::HostError{Kind::ptslBridgeMissing, {}};
        case PTSLError::Case::legacyPlacementUnverified:
            return SupportIssue::HostError{Kind::ptslLegacyPlacementUnverified, {}};
        case PTSLError::Case::placementUnverified: return SupportIssue::HostError{Kind::ptslPlacementUnverified, {}};
        }
    } catch (const ReaperError& e) {
        switch (e.value()) {
        case ReaperError::Case::notRunning: return SupportIssue::HostError{Kind::reaperNotRunning, {}};
        case ReaperError::Case::rejected: return SupportIssue::HostError{Kind::reaperRejected, e.message()};
        case ReaperError::Case::scriptTimedOut: return SupportIssue::HostError{Kind::reaperScriptTimedOut, {}};
        }
    } catch (const TransferDestinationError&) {
        return SupportIssue::HostError{Kind::transferDestination, {}};
    } catch (const DatabaseError&) {
        return SupportIssue::HostError{Kind::database, {}};
    } catch (...) {
    }
    return std::nullopt;
}

void SupportErrorRecognizer::install() { SupportIssue::installRecognizer(&SupportErrorRecognizer::recognize); }

}  // namespace lumeret
