#include "app/UpdateCheckError.h"
#include "catalogue/CatalogueFailure.h"
#include "catalogue/DatabaseError.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/CancellationError.h"
#include "platform/NativeError.h"
#include "protools/PTSLError.h"
#include "spot/ReaperError.h"
#include "transfer/TransferErrors.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumeret {
namespace {

template <typename E>
std::exception_ptr errorOf(E error) {
    return std::make_exception_ptr(std::move(error));
}

std::exception_ptr jsonError() {
    try {
        const auto parsed = nlohmann::json::parse("{not json");
        (void)parsed;
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

NativeDiagnosticCode code(const QString& domain, int64_t value, std::optional<int64_t> extended = std::nullopt) {
    return NativeDiagnosticCode {domain, value, extended};
}

std::shared_ptr<const NativeError> nativeChain(const std::vector<std::pair<QString, int64_t>>& codes) {
    std::shared_ptr<const NativeError> inner;
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        inner = std::make_shared<NativeError>(it->first, it->second, QString(), inner);
    }
    return inner;
}

struct Case {
    const char* name;
    std::exception_ptr error;
    QString context;
    DiagnosticReason reason;
    DiagnosticArea area;
    DiagnosticStage stage;
    QString evidence;
    QList<NativeDiagnosticCode> causes;
};

TEST(DiagnosticErrorCaptureTest, ClassifiesEveryNamedErrorType) {
    const QString posix = NativeError::posixDomain;
    const QString cocoa = NativeError::fileDomain;
    const QString url = NativeError::urlDomain;
    using R = DiagnosticReason;
    using A = DiagnosticArea;
    using S = DiagnosticStage;
    const std::vector<Case> cases = {
        {"sqlite busy by extended code", errorOf(DatabaseError::sqlite(DatabaseError::Stage::execute, 517, 517)), "Search",
         R::sqliteBusy, A::database, S::execute, "observed", {code("SQLite", 517, 517)}},
        {"sqlite corrupt while opening", errorOf(DatabaseError::sqlite(DatabaseError::Stage::open, 26, 26)), "",
         R::sqliteCorrupt, A::database, S::open, "observed", {code("SQLite", 26, 26)}},
        {"database open failure", errorOf(DatabaseError::open(QStringLiteral("Could not open"))), "Search",
         R::unknownReason, A::database, S::unknown, "unknown", {}},
        {"bridge missing", errorOf(PTSLError::bridgeMissing()), "", R::bridgeMissing, A::proTools, S::open, "observed", {}},
        {"placement unverified", errorOf(PTSLError::placementUnverified()), "", R::placementFailed, A::proTools, S::place,
         "unknown", {}},
        {"legacy placement unverified", errorOf(PTSLError::legacyPlacementUnverified()), "", R::placementFailed,
         A::proTools, S::place, "unknown", {}},
        {"apple event placement unverified", errorOf(PTSLError::appleEventPlacementUnverified(QStringLiteral("x"))), "",
         R::placementFailed, A::proTools, S::place, "unknown", {}},
        {"rejected, permission in capitals", errorOf(PTSLError::rejected(QStringLiteral("PERMISSION DENIED"))), "",
         R::permissionDenied, A::proTools, S::unknown, "inferred", {}},
        {"rejected, busy", errorOf(PTSLError::rejected(QStringLiteral("busy"))), "", R::hostRejected, A::proTools,
         S::unknown, "inferred", {}},
        {"execution, busy", errorOf(PTSLError::execution(QStringLiteral("busy"))), "", R::unknownReason, A::proTools,
         S::unknown, "inferred", {}},
        {"execution, no destination track",
         errorOf(PTSLError::execution(QStringLiteral("Please select exactly one destination track."))), "",
         R::noSelectedTracks, A::proTools, S::unknown, "inferred", {}},
        {"execution, track list and timed out: first phrase wins",
         errorOf(PTSLError::execution(QStringLiteral("Track List request timed out"))), "", R::invalidTrackResponse,
         A::proTools, S::unknown, "inferred", {}},
        {"execution, not available", errorOf(PTSLError::execution(QStringLiteral("Host not available"))), "",
         R::hostUnavailable, A::proTools, S::unknown, "inferred", {}},
        {"rejected, timed out", errorOf(PTSLError::rejected(QStringLiteral("Timed Out"))), "", R::processTimeout,
         A::proTools, S::unknown, "inferred", {}},
        {"execution, eacces", errorOf(PTSLError::execution(QStringLiteral("open: EACCES"))), "", R::permissionDenied,
         A::proTools, S::unknown, "inferred", {}},
        {"reaper not running", errorOf(ReaperError::notRunning()), "Spot", R::hostUnavailable, A::reaper, S::connect,
         "observed", {}},
        {"reaper timed out", errorOf(ReaperError::scriptTimedOut()), "Spot", R::processTimeout, A::reaper,
         S::awaitResult, "observed", {}},
        {"reaper rejected", errorOf(ReaperError::rejected(QStringLiteral("no"))), "Spot", R::hostRejected, A::reaper,
         S::importAudio, "observed", {}},
        {"custom folder missing", errorOf(TransferDestinationError::customFolderMissing()), "Search", R::folderMissing,
         A::transfer, S::unknown, "observed", {}},
        {"update response", errorOf(UpdateCheckError::invalidResponse()), "", R::invalidManifest, A::update,
         S::validate, "observed", {}},
        {"update manifest", errorOf(UpdateCheckError::invalidManifest()), "", R::invalidManifest, A::update,
         S::validate, "observed", {}},
        {"cancellation keeps the context's area", errorOf(CancellationError()), "Search", R::cancelled, A::search,
         S::unknown, "observed", {}},
        {"json error in a list context", jsonError(), "Import sound list", R::invalidJSON, A::lists, S::validate,
         "observed", {}},
        {"json error in an index context", jsonError(), "Import index", R::invalidJSON, A::exchange, S::validate,
         "observed", {}},
        {"decoding error: \"list\" wins over \"index\"", errorOf(DiagnosticDecodingError("bad")),
         "Import favorite list index", R::invalidJSON, A::lists,
         S::validate, "observed", {}},
        {"later native code decides", errorOf(*nativeChain({{cocoa, 260}, {posix, 13}})), "Relink file",
         R::permissionDenied, A::library, S::unknown, "observed", {code(cocoa, 260), code(posix, 13)}},
        {"url code moves the area to update", errorOf(NativeError(url, -1009)), "Scan library", R::networkUnavailable,
         A::update, S::unknown, "observed", {code(url, -1009)}},
        {"url timeout", errorOf(NativeError(url, -1001)), "", R::networkTimeout, A::update, S::unknown, "observed",
         {code(url, -1001)}},
        {"url tls", errorOf(NativeError(url, -1202)), "", R::networkTLS, A::update, S::unknown, "observed",
         {code(url, -1202)}},
        {"unsupported audio format", errorOf(NativeError(NativeError::audioDomain, NativeError::audioUnsupportedFormat)),
         "Playback", R::unsupportedFormat, A::audio, S::unknown, "observed",
         {code(NativeError::audioDomain, NativeError::audioUnsupportedFormat)}},
        {"disk full", errorOf(NativeError::fileWrite(ENOSPC)), "", R::diskFull, A::ui, S::unknown, "observed",
         {code(cocoa, 640), code(posix, 28)}},
        {"user cancelled by code", errorOf(NativeError(cocoa, 3072)), "", R::cancelled, A::ui, S::unknown, "observed",
         {code(cocoa, 3072)}},
        {"listed domain without a rule", errorOf(NativeError(cocoa, 9999)), "", R::unknownReason, A::ui, S::unknown,
         "observed", {code(cocoa, 9999)}},
        {"unlisted domain adds nothing but is walked through",
         errorOf(*nativeChain({{QStringLiteral("Elsewhere"), 1}, {posix, 2}})), "", R::fileMissing, A::ui, S::unknown,
         "observed", {code(posix, 2)}},
        {"walk stops after three levels", errorOf(*nativeChain({{posix, 1}, {posix, 2}, {posix, 28}, {posix, 13}})), "",
         R::diskFull, A::ui, S::unknown, "observed", {code(posix, 1), code(posix, 2), code(posix, 28)}},
        {"standard file-system error bridges to POSIX",
         errorOf(std::filesystem::filesystem_error("x", std::make_error_code(std::errc::no_such_file_or_directory))),
         "", R::fileMissing, A::ui, S::unknown, "observed", {code(posix, 2)}},
        {"anything else", errorOf(std::runtime_error("boom")), "Waveform", R::unknownReason, A::waveform, S::unknown,
         "unknown", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = DiagnosticErrorRecord::capture(c.error, c.context);
        EXPECT_EQ(record.reason, c.reason) << rawValue(record.reason).toStdString();
        EXPECT_EQ(record.area, c.area) << rawValue(record.area).toStdString();
        EXPECT_EQ(record.stage, c.stage) << rawValue(record.stage).toStdString();
        EXPECT_EQ(record.evidence, c.evidence);
        EXPECT_EQ(record.causes, c.causes);
        EXPECT_TRUE(record.fields.isEmpty());
    }
}

DiagnosticFailure sqliteFailure(DiagnosticDetails fields, std::exception_ptr underlying) {
    return DiagnosticFailure(DiagnosticReason::importFailed, DiagnosticArea::proTools, DiagnosticStage::importAudio,
                             std::move(fields), std::move(underlying));
}

TEST(DiagnosticErrorCaptureTest, FailureFieldsPutTheirNativeCodeFirst) {
    const auto diskFull = errorOf(NativeError(NativeError::posixDomain, 28));
    const DiagnosticDetails fields {{"domain", "SQLite"}, {"code", "5"}, {"extended_code", "517"}, {"evidence", "cached"}};
    const auto record = DiagnosticErrorRecord::capture(errorOf(sqliteFailure(fields, diskFull)), "Search");
    EXPECT_EQ(record.reason, DiagnosticReason::importFailed);
    EXPECT_EQ(record.area, DiagnosticArea::proTools);
    EXPECT_EQ(record.stage, DiagnosticStage::importAudio);
    EXPECT_EQ(record.evidence, "cached");
    EXPECT_EQ(record.causes, (QList {code("SQLite", 5, 517), code(NativeError::posixDomain, 28)}));
    // The filter keeps what the catalogue allows, in the form it allows.
    EXPECT_EQ(record.fields.value("code"), "5");
    EXPECT_EQ(record.fields.value("domain"), "SQLite");
}

TEST(DiagnosticErrorCaptureTest, FailureFieldsThatDoNotReadAsACodeAddNone) {
    const auto diskFull = errorOf(NativeError(NativeError::posixDomain, 28));
    struct FieldCase {
        const char* name;
        DiagnosticDetails fields;
        QList<NativeDiagnosticCode> causes;
        QString evidence;
    };
    const std::vector<FieldCase> cases = {
        {"code in letters", {{"domain", "SQLite"}, {"code", "five"}, {"extended_code", "517"}},
         {code(NativeError::posixDomain, 28)}, "observed"},
        {"extended code not a number", {{"domain", "SQLite"}, {"code", "+5"}, {"extended_code", "5x"}},
         {code("SQLite", 5), code(NativeError::posixDomain, 28)}, "observed"},
        {"domain not listed", {{"domain", "Elsewhere"}, {"code", "5"}}, {code(NativeError::posixDomain, 28)}, "observed"},
        {"code past the 64-bit range", {{"domain", "SQLite"}, {"code", "9223372036854775808"}},
         {code(NativeError::posixDomain, 28)}, "observed"},
        {"evidence outside the grades", {{"evidence", "certain"}}, {code(NativeError::posixDomain, 28)}, "observed"},
        {"evidence inferred", {{"evidence", "inferred"}}, {code(NativeError::posixDomain, 28)}, "inferred"},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = DiagnosticErrorRecord::capture(errorOf(sqliteFailure(c.fields, diskFull)), "");
        EXPECT_EQ(record.causes, c.causes);
        EXPECT_EQ(record.evidence, c.evidence);
    }
}

TEST(DiagnosticErrorCaptureTest, FailureKeepsAtMostThreeCausesAndFiltersItsFields) {
    const auto chain = errorOf(*nativeChain({{NativeError::fileDomain, 260}, {NativeError::posixDomain, 2}}));
    const auto inner = errorOf(sqliteFailure({{"domain", "PTSL"}, {"code", "7"}}, chain));
    const DiagnosticDetails fields {{"domain", "SQLite"}, {"code", "1"}, {"secret_key", "/Users/me"},
                                    {"operation_id", "0F2C4F5E-8B1A-4C2D-9E3F-112233445566"}};
    const auto record = DiagnosticErrorRecord::capture(errorOf(sqliteFailure(fields, inner)), "");
    EXPECT_EQ(record.causes, (QList {code("SQLite", 1), code("PTSL", 7), code(NativeError::fileDomain, 260)}));
    EXPECT_FALSE(record.fields.contains("secret_key"));
    EXPECT_EQ(record.fields.value("operation_id"), "0F2C4F5E-8B1A-4C2D-9E3F-112233445566");
}

TEST(DiagnosticErrorCaptureTest, TransferPreparationTakesItsCauseReasonAndOnlyItsRule) {
    const auto unclassifiable = errorOf(TransferPreparationError("Cannot prepare", "pitch_with_metadata",
                                                                 errorOf(std::runtime_error("odd"))));
    auto record = DiagnosticErrorRecord::capture(unclassifiable, "Search");
    EXPECT_EQ(record.reason, DiagnosticReason::unsupportedFormat);
    EXPECT_EQ(record.area, DiagnosticArea::transfer);
    EXPECT_EQ(record.stage, DiagnosticStage::prepare);
    EXPECT_EQ(record.evidence, "observed");
    EXPECT_EQ(record.fields, (DiagnosticDetails {{"validation_rule", "pitch_with_metadata"}}));
    EXPECT_TRUE(record.causes.isEmpty());

    record = DiagnosticErrorRecord::capture(
        errorOf(TransferPreparationError("Disk", "free text rule", errorOf(NativeError::fileWrite(ENOSPC)))), "");
    EXPECT_EQ(record.reason, DiagnosticReason::diskFull);
    EXPECT_EQ(record.fields.value("validation_rule"), "free text rule");
    EXPECT_EQ(record.causes.size(), 2);
}

TEST(DiagnosticErrorCaptureTest, CatalogueFailureKeepsItsNamesOrDefersToItsCause) {
    auto record = DiagnosticErrorRecord::capture(
        errorOf(CatalogueFailure(QStringLiteral("invalid_schema"), QStringLiteral("exchange"),
                                 QStringLiteral("validate"), {{"evidence", "observed"}}, "exchange: invalid_schema")),
        "Import index");
    EXPECT_EQ(record.reason, DiagnosticReason::invalidSchema);
    EXPECT_EQ(record.area, DiagnosticArea::exchange);
    EXPECT_EQ(record.stage, DiagnosticStage::validate);
    EXPECT_TRUE(record.causes.isEmpty());

    // No reason of its own: the cause decides, and its native codes come along.
    record = DiagnosticErrorRecord::capture(
        errorOf(CatalogueFailure(std::nullopt, QStringLiteral("library"), QStringLiteral("enumerate"), {},
                                 "library: enumerate", errorOf(NativeError::fileRead(ENOENT)))),
        "");
    EXPECT_EQ(record.reason, DiagnosticReason::fileMissing);
    EXPECT_EQ(record.area, DiagnosticArea::library);
    EXPECT_EQ(record.stage, DiagnosticStage::enumerate);
    EXPECT_EQ(record.causes.size(), 2);

    // Names the taxonomy does not know fall back instead of failing.
    record = DiagnosticErrorRecord::capture(
        errorOf(CatalogueFailure(QStringLiteral("no_such_reason"), QStringLiteral("nowhere"), QStringLiteral("never"),
                                 {}, "odd")),
        "Search");
    EXPECT_EQ(record.reason, DiagnosticReason::unknownReason);
    EXPECT_EQ(record.area, DiagnosticArea::search);
    EXPECT_EQ(record.stage, DiagnosticStage::unknown);
    EXPECT_EQ(describeError(errorOf(CatalogueFailure(std::nullopt, "scan", "enumerate", {}, "Scan failed."))),
              "Scan failed.");
}

TEST(DiagnosticErrorCaptureTest, ContextAreaTakesTheFirstMatchingSubstring) {
    const std::vector<std::pair<QString, DiagnosticArea>> cases = {
        {"Import favorite list index", DiagnosticArea::exchange},
        {"", DiagnosticArea::ui},
        {"Relaunch", DiagnosticArea::lifecycle},
        {"Update favorite list", DiagnosticArea::lists},
        {"Check for updates", DiagnosticArea::update},
        {"Search", DiagnosticArea::search},
        {"Scan library", DiagnosticArea::scan},
        {"Organize libraries", DiagnosticArea::library},
        {"Refresh file", DiagnosticArea::library},
        {"Waveform", DiagnosticArea::waveform},
        {"Prepare channel preview", DiagnosticArea::audio},
        {"Playback", DiagnosticArea::audio},
        {"Prepare Drag & Drop", DiagnosticArea::transfer},
        {"Recovered session", DiagnosticArea::ui},
    };
    for (const auto& [context, area] : cases) {
        EXPECT_EQ(DiagnosticErrorRecord::contextArea(context), area) << context.toStdString();
    }
}

TEST(DiagnosticErrorCaptureTest, SqliteReasonReadsThePrimaryCode) {
    const std::vector<std::pair<int64_t, DiagnosticReason>> cases = {
        {5, DiagnosticReason::sqliteBusy},     {6, DiagnosticReason::sqliteBusy},    {517, DiagnosticReason::sqliteBusy},
        {8, DiagnosticReason::sqliteReadonly}, {10, DiagnosticReason::sqliteIO},     {266, DiagnosticReason::sqliteIO},
        {11, DiagnosticReason::sqliteCorrupt}, {26, DiagnosticReason::sqliteCorrupt}, {13, DiagnosticReason::diskFull},
        {1, DiagnosticReason::sqliteFailure},  {0, DiagnosticReason::sqliteFailure}, {19, DiagnosticReason::sqliteFailure},
    };
    for (const auto& [value, reason] : cases) {
        EXPECT_EQ(DiagnosticErrorRecord::sqliteReason(value), reason) << value;
    }
}

}  // namespace
}  // namespace lumeret
