/*
 * Picks the code, title and guidance shown to the user for an error and the context it happened
 * in. classify sends a DiagnosticFailure to phaseA, which decides by area, stage and reason, and
 * everything else, a null error included, to phaseB, which asks the installed recognizer and then
 * goes by the context. phaseA falls back on the failure's underlying error or on phaseB. Both end
 * in one of the fixed rows, which catalogue also lists in full; the JSON pair carries an issue in
 * and out as plain fields. The recognizer is the only state that can change.
 */
#include "diagnostics/SupportIssue.h"

#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"

#include <atomic>

namespace lumeret {
namespace {

using Action = SupportIssue::Action;

// Builds a new issue at each call, with no action unless one is given. Codes are not unique: rows
// that share one differ in guidance, action or title, so a code alone does not lead back to a row.
SupportIssue row(const char* code, const char* title, const char* guidance, std::optional<Action> action = {}) {
    return {QString::fromUtf8(code), QString::fromUtf8(title), QString::fromUtf8(guidance), action};
}

// The rows of the catalogue, named by their letters.
namespace rows {
SupportIssue a() { return row("SY-900", "Diagnostic for support", "Includes technical details and the available activity from the last hour."); }
SupportIssue b() { return row("SY-901", "Could not complete this action", "Try again. If it continues, send a diagnostic report."); }
SupportIssue c() { return row("SY-902", "Could not check for updates", "Check your connection and try again. If it continues, send this report to support."); }
SupportIssue d() { return row("SY-903", "Previous session did not close normally", "Technical context from the previous launch is available. Send this report to support if you experienced a problem."); }
SupportIssue e() { return row("PT-101", "Select a track in Pro Tools", "Select the destination track and place the edit cursor, then try Spot again.", Action::proTools); }
// Chosen by phaseA for an unavailable host in the proTools area; the next row has the same code
// but comes from the wording of a host message.
SupportIssue f() { return row("PT-102", "Pro Tools is not ready", "Open a session and try Spot again.", Action::proTools); }
SupportIssue g() { return row("PT-102", "Pro Tools is not ready", "Open a session in Pro Tools, then try again.", Action::proTools); }
// phaseA's row for a missing bridge, without an action. The next row answers the recognizer's
// ptslBridgeMissing and does offer one.
SupportIssue h() { return row("PT-103", "Pro Tools connection is unavailable", "Send this report to support. You can also use drag and drop."); }
SupportIssue i() { return row("PT-103", "Pro Tools connection is unavailable", "Open Pro Tools and try again. You can also drag the sound into the session.", Action::proTools); }
SupportIssue j() { return row("PT-104", "Pro Tools cannot access this sound", "Check disk access for Pro Tools and try again.", Action::proTools); }
// Comes from the reason invalidTrackResponse; the next row comes from phrases about track lists in
// a host message.
SupportIssue k() { return row("PT-190", "Could not read Pro Tools tracks", "Try again. If it continues, send this report to support.", Action::proTools); }
SupportIssue l() { return row("PT-190", "Could not read the Pro Tools tracks", "Check that the session is open, then try again.", Action::proTools); }
// Serves two kinds in phaseB, ptslPlacementUnverified and ptslAppleEventPlacementUnverified. The
// legacy kind gets the next row, whose guidance deals with the Clip List.
SupportIssue m() { return row("PT-198", "Could not verify audio placement", "Could not verify that the audio was placed in Pro Tools. The prepared audio is available for Drag & Drop. Check the destination track and timeline before trying again.", Action::proTools); }
SupportIssue n() { return row("PT-198", "Could not verify audio placement", "Pro Tools versions before 2025.6 use the Clip List to spot audio onto an existing track. Could not verify that the audio was placed. The Clip List may be hiding audio clips. Show Audio and clear any Clip List search or filters, then try again. You can also drag the prepared audio into Pro Tools.", Action::proTools); }
// phaseA's last resort in the proTools area. The next row is the last resort of ptslMessageIssue,
// for wording it does not know.
SupportIssue o() { return row("PT-199", "Could not send the sound to Pro Tools", "Check the session. If the problem continues, send this report to support.", Action::proTools); }
SupportIssue p() { return row("PT-199", "Could not send the sound to Pro Tools", "Check the Pro Tools session and try again. If it continues, send a diagnostic report.", Action::proTools); }
SupportIssue q() { return row("TR-101", "Reaper is not open", "Open Reaper and try again.", Action::reaper); }
SupportIssue r() { return row("TR-102", "Select a track in Reaper", "Select the destination track, then try Spot again.", Action::reaper); }
// phaseA's last resort in the reaper area; the next row is for a rejected call or a script that
// timed out, and the one after it for the "Spot" context when no host was recognized.
SupportIssue s() { return row("TR-199", "Could not send the sound to Reaper", "Check the project. If the problem continues, send this report to support.", Action::reaper); }
SupportIssue t() { return row("TR-199", "Could not send the sound to Reaper", "Check the Reaper project and try again.", Action::reaper); }
SupportIssue u() { return row("TR-199", "Could not send the sound", "Check the target app and try again. If it continues, send a diagnostic report."); }
// Only the guidance depends on the rule; code and title stay the same. A rule that no branch names
// keeps the general sentence, so a new rule needs a branch here and an entry in catalogue.
SupportIssue v(const QString& rule) {
    const char* guidance = "This WAV's recording metadata could not be verified. Check that the file is readable and try again. No audio was sent.";
    if (rule == QLatin1String("pitch_with_metadata")) {
        guidance = "This WAV contains recording metadata that cannot be preserved while changing pitch. Turn off pitch processing to send it with its metadata intact.";
    } else if (rule == QLatin1String("metadata_transform_unsupported")) {
        guidance = "This WAV cannot be trimmed or channel-selected without losing recording metadata. Send the full file without channel selection to preserve its metadata.";
    } else if (rule == QLatin1String("legacy_media_preparation_failed")) {
        guidance = "The audio could not be prepared for Apple Events. Check that the source is readable and the destination folder is writable. No Spot event was sent.";
    }
    return row("TR-199", "Could not prepare the sound", guidance);
}
SupportIssue w() { return row("TR-201", "Choose a transfer folder", "Set a custom folder in Transfer Settings, then try again.", Action::transferSettings); }
SupportIssue x() { return row("LB-301", "Search did not finish", "Try the search again. If it continues, send a diagnostic report."); }
SupportIssue y() { return row("LB-302", "Could not update the library", "Check that the library disk is connected, then try again."); }
SupportIssue z() { return row("LB-303", "Could not read the imported file", "Check the file format or export a fresh copy. Send this report to support if you need help."); }
// Same words as the row before under another code: phaseA takes this one in the lists area, so a
// report tells a list from another imported file.
SupportIssue aa() { return row("LB-304", "Could not read the imported file", "Check the file format or export a fresh copy. Send this report to support if you need help."); }
SupportIssue ab() { return row("LB-305", "Could not export the index", "Check the destination disk and available space. If it continues, send this report to support."); }
SupportIssue ac() { return row("AU-201", "Could not prepare the sound", "Check that the file is available, then try again."); }
SupportIssue ad() { return row("AU-202", "Could not draw the waveform", "Check that the file is available, then retry."); }
SupportIssue ae() { return row("DB-401", "Could not access the sound index", "Restart Lumeret. If it continues, send a diagnostic report."); }
SupportIssue af() { return row("DB-402", "Not enough disk space", "Free some disk space, then try again. If it continues, send a diagnostic report."); }
// For a change that could not be saved; the next row is for the "Launch" context, where the index
// could not be opened at all.
SupportIssue ag() { return row("DB-403", "Another program is using the sound index", "Lumeret could not save this change while that program was writing to the index. Try again once it has finished."); }
SupportIssue ah() { return row("DB-403", "Another program is using the sound index", "Lumeret could not open the index while that program was writing to it. Open Lumeret again once it has finished."); }
}  // namespace rows

// Null until installRecognizer is called. Being atomic, it can be replaced while other threads
// classify; each call of recognize loads it once and uses that copy.
std::atomic<SupportIssue::Recognizer> installedRecognizer{nullptr};

// Also called with a null error, since phaseB does not test first, so a recognizer has to accept
// one. Without a recognizer the answer is empty and phaseB goes by area and context.
std::optional<SupportIssue::HostError> recognize(const std::exception_ptr& error) {
    const auto recognizer = installedRecognizer.load();
    return recognizer ? recognizer(error) : std::nullopt;
}

// Reads the host's message, as there is nothing finer to go by. The text is lowered first, so
// phrases here have to be written in lower case or they will never match.
SupportIssue ptslMessageIssue(const QString& message) {
    const QString lower = message.toLower();
    const auto holds = [&](std::initializer_list<const char*> phrases) {
        for (const char* phrase : phrases) {
            if (lower.contains(QLatin1String(phrase))) return true;
        }
        return false;
    };
    // The first group that matches wins, so the order is part of the result: "Track list not
    // available: permission denied" gives the row for a session that is not open, not the one for
    // disk access.
    if (holds({"select exactly one destination track", "select a destination track"})) return rows::e();
    if (holds({"not available", "open a session"})) return rows::g();
    if (holds({"no readable ids", "invalid track list", "malformed track list", "did not return a completed track list"})) {
        return rows::l();
    }
    if (holds({"permission denied", "eacces", "could not read the original audio"})) return rows::j();
    return rows::p();
}

// A full disk is told as such: restarting frees no space. The export has a row of its own. A lock held
// by another program (SQLITE_BUSY or SQLITE_LOCKED) ends when that program is done with the index.
SupportIssue databaseIssue(const std::exception_ptr& error, const QString& context) {
    // capture reduces the error to one reason. Anything but a lock or a full disk, corruption
    // included, ends in the general row.
    const DiagnosticReason reason = DiagnosticErrorRecord::capture(error, context).reason;
    if (reason == DiagnosticReason::sqliteBusy) return context == QLatin1String("Launch") ? rows::ah() : rows::ag();
    if (reason != DiagnosticReason::diskFull) return rows::ae();
    return context == QLatin1String("Export index") ? rows::ab() : rows::af();
}

SupportIssue phaseB(const std::exception_ptr& error, const QString& context) {
    using Kind = SupportIssue::HostError::Kind;
    const auto host = recognize(error);
    // These kinds are settled before the update test below, so they keep their row even in an
    // update context. The kinds in the second switch give way to it.
    if (host) {
        switch (host->kind) {
        case Kind::transferPreparation: return rows::v(host->text);
        case Kind::ptslExecution:
        case Kind::ptslRejected: return ptslMessageIssue(host->text);
        case Kind::ptslAppleEventPlacementUnverified: return rows::m();
        case Kind::ptslBridgeMissing: return rows::i();
        case Kind::ptslLegacyPlacementUnverified: return rows::n();
        case Kind::ptslPlacementUnverified: return rows::m();
        // Leaves the remaining kinds to the tests that follow; the second switch does the same, so
        // a kind without a row ends up judged by context.
        default: break;
        }
    }
    if (DiagnosticErrorRecord::contextArea(context) == DiagnosticArea::update) return rows::c();
    if (host) {
        switch (host->kind) {
        case Kind::reaperNotRunning: return rows::q();
        case Kind::reaperRejected:
        case Kind::reaperScriptTimedOut: return rows::t();
        case Kind::transferDestination: return rows::w();
        case Kind::database: return databaseIssue(error, context);
        default: break;
        }
    }
    // Rethrowing a null exception_ptr is undefined, hence the test. Rethrowing is how the type
    // behind the pointer is found; an error of another type, or a failure outside the database
    // area, simply goes on to the context tests.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const DiagnosticFailure& failure) {
            if (failure.area() == DiagnosticArea::database) return databaseIssue(error, context);
        } catch (...) {
        }
    }
    // Contexts are compared exactly, letter case included: "search" would not match. Rewording one
    // at its caller without changing it here sends its errors to the general row at the end.
    if (context == QLatin1String("Search")) return rows::x();
    static const QStringList libraryContexts = {
        QStringLiteral("Scan library"), QStringLiteral("Refresh libraries"), QStringLiteral("Add library"),
        QStringLiteral("Remove library"), QStringLiteral("Organize libraries"), QStringLiteral("Refresh file"),
        QStringLiteral("Relink file")};
    if (libraryContexts.contains(context)) return rows::y();
    if (context == QLatin1String("Spot")) return rows::u();
    if (context == QLatin1String("Waveform")) return rows::ad();
    static const QStringList audioContexts = {QStringLiteral("Prepare Drag & Drop"), QStringLiteral("Playback"),
                                              QStringLiteral("Audition"), QStringLiteral("Prepare channel preview")};
    if (audioContexts.contains(context)) return rows::ac();
    return rows::b();
}

// The failure refers to the exception object that error keeps alive. Both are passed because
// phaseB and databaseIssue work on the pointer.
SupportIssue phaseA(const DiagnosticFailure& failure, const std::exception_ptr& error, const QString& context) {
    const DiagnosticReason reason = failure.reason();
    const DiagnosticArea area = failure.area();
    const DiagnosticStage stage = failure.stage();
    if (area == DiagnosticArea::update) return rows::c();
    // The export stage is tested before the file reasons: a corrupt file met while exporting gives
    // LB-305, and the same reason at another stage of an exchange gives LB-303.
    if (area == DiagnosticArea::exchange && stage == DiagnosticStage::exportStage) return rows::ab();
    if (area == DiagnosticArea::exchange &&
        (reason == DiagnosticReason::sqliteCorrupt || reason == DiagnosticReason::corruptFile ||
         reason == DiagnosticReason::unsupportedFormat)) {
        return rows::z();
    }
    switch (reason) {
    case DiagnosticReason::manualReport: return rows::a();
    // Every area other than reaper gets the proTools row.
    case DiagnosticReason::noSelectedTracks: return area == DiagnosticArea::reaper ? rows::r() : rows::e();
    case DiagnosticReason::invalidTrackResponse: return rows::k();
    case DiagnosticReason::hostUnavailable:
        if (area == DiagnosticArea::proTools) return rows::f();
        if (area == DiagnosticArea::reaper) return rows::q();
        // Goes to phaseB with the failure itself, so an underlying error is not looked at here.
        // The same holds for a missing bridge below.
        return phaseB(error, context);
    case DiagnosticReason::bridgeMissing:
        if (area == DiagnosticArea::proTools) return rows::h();
        return phaseB(error, context);
    case DiagnosticReason::permissionDenied:
        if (area == DiagnosticArea::proTools) return rows::j();
        // Outside the proTools area a refused permission says too little, so the underlying error
        // or the area decides after the switch.
        break;
    case DiagnosticReason::invalidPath:
    case DiagnosticReason::invalidSchema:
    case DiagnosticReason::invalidMetadata:
    case DiagnosticReason::sourceChanged:
    case DiagnosticReason::invalidJSON:
    case DiagnosticReason::payloadTooLarge: return area == DiagnosticArea::lists ? rows::aa() : rows::z();
    case DiagnosticReason::networkUnavailable:
    case DiagnosticReason::networkTimeout:
    case DiagnosticReason::networkTLS:
    case DiagnosticReason::httpFailure:
    case DiagnosticReason::invalidManifest: return rows::c();
    case DiagnosticReason::uncleanTermination: return rows::d();
    default: break;
    }
    // Removes one wrapper and starts again with the same context, until an error is not a
    // DiagnosticFailure, has nothing underneath or has a telling reason. It comes before the two
    // area rows because the inner error is usually more exact than "could not send".
    if (failure.underlying) return SupportIssue::classify(failure.underlying, context);
    if (area == DiagnosticArea::proTools) return rows::o();
    if (area == DiagnosticArea::reaper) return rows::s();
    return phaseB(error, context);
}

}  // namespace

// These strings go into the JSON, so changing one makes issues already written unreadable to
// fromJson.
QString SupportIssue::rawValue(Action action) {
    switch (action) {
    case Action::proTools: return QStringLiteral("proTools");
    case Action::reaper: return QStringLiteral("reaper");
    case Action::transferSettings: return QStringLiteral("transferSettings");
    }
    return {};
}

std::optional<SupportIssue::Action> SupportIssue::actionFromRawValue(const QString& raw) {
    // A new action has to be added to this list too; otherwise toJson would write a value that
    // fromJson refuses.
    for (Action candidate : {Action::proTools, Action::reaper, Action::transferSettings}) {
        if (raw == rawValue(candidate)) return candidate;
    }
    return std::nullopt;
}

nlohmann::json SupportIssue::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["code"] = code.toStdString();
    json["title"] = title.toStdString();
    json["guidance"] = guidance.toStdString();
    // The key is left out when there is no action. Writing null instead would make fromJson throw,
    // as it takes only a string there.
    if (action) json["action"] = rawValue(*action).toStdString();
    return json;
}

SupportIssue SupportIssue::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw DiagnosticDecodingError("a support issue is not an object");
    // A missing field and one of the wrong type are both refused, with the key named in the error.
    const auto text = [&](const char* key) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) {
            throw DiagnosticDecodingError(std::string("support issue has no string \"") + key + "\"");
        }
        return QString::fromStdString(it->get<std::string>());
    };
    // Any code and text are accepted, whether or not they match a row of the catalogue, and
    // further keys are ignored.
    SupportIssue issue{text("code"), text("title"), text("guidance"), std::nullopt};
    if (json.contains("action")) {
        issue.action = actionFromRawValue(text("action"));
        // An unknown action is an error and not a missing one, so a damaged or foreign entry does
        // not pass for an issue that never had an action.
        if (!issue.action) throw DiagnosticDecodingError("unknown support issue action");
    }
    return issue;
}

// The null test has to come before the rethrow, and a null error still gets a row by its context.
// For example, no error with the context "Playback" gives AU-201.
SupportIssue SupportIssue::classify(const std::exception_ptr& error, const QString& context) {
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const DiagnosticFailure& failure) {
            return phaseA(failure, error, context);
        } catch (...) {
        }
    }
    return phaseB(error, context);
}

void SupportIssue::installRecognizer(Recognizer recognizer) { installedRecognizer.store(recognizer); }

const std::vector<SupportIssue>& SupportIssue::catalogue() {
    using namespace rows;
    // Built once, on first use, and valid until the process ends. The list is kept by hand, so a
    // new row has to be added here as well; v appears several times because its guidance depends
    // on the rule.
    static const std::vector<SupportIssue> all = {
        a(), b(), c(), d(), e(), f(), g(), h(), i(), j(), k(), l(), m(), n(), o(), p(), q(), r(), s(), t(), u(),
        v(QStringLiteral("pitch_with_metadata")), v(QStringLiteral("metadata_transform_unsupported")),
        v(QStringLiteral("legacy_media_preparation_failed")), v(QString()),
        w(), x(), y(), z(), aa(), ab(), ac(), ad(), ae(), af(), ag(), ah()};
    return all;
}

}  // namespace lumeret
