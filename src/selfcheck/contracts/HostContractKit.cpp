/*
 * Supplies what a contract needs to send spots through PTSLService to an ExplicitFakeHost and
 * judge the outcome. spotRequest builds a request aimed at the fake host's executable and
 * spotAndWait runs it to its end, rethrowing whatever error it brought. The outcome can then be
 * read from the host's logged lines and commands or from the session it holds, which
 * placesOnCreatedTrack and keepsTracksWithoutClips compare with the starting tracks. The rest
 * builds audio file options, lists folders and captures exceptions as values.
 */
#include "selfcheck/contracts/HostContractKit.h"

#include "platform/Preferences.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/SpotSpeedPreferences.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <semaphore>

namespace lumeret::SpotContractsSelfCheck {

// A new UUID in the suite name gives each instance its own preferences, so the flag set by one
// contract does not reach another.
ContractPreferences::ContractPreferences(bool newTrackByID)
    : suite_(QStringLiteral("Lumeret.SpotContractsSelfCheck.") + newUUIDText()) {
    suite_.preferences().set(SpotSpeedPreferences::modernNewTrackByIDKey, newTrackByID);
    scope_ = std::make_unique<SpotSpeedPreferences::ScopedEngineDefaults>(suite_.preferences());
}

ContractPreferences::~ContractPreferences() = default;

// Turns the asynchronous spot into a blocking call: returns on success, throws Failure after 20
// seconds without a completion, and otherwise rethrows the service's own exception.
void spotAndWait(PTSLService& service, PTSLService::SpotRequest request, const QString& timeoutMessage,
                 const QString& emptyMessage) {
    // Shared with the completion, which may outlive a contract that gave up waiting.
    struct Box {
        std::counting_semaphore<1> signal {0};
        std::optional<PTSLService::SpotResult> result;
    };
    const auto box = std::make_shared<Box>();
    service.spot(std::move(request), [box](PTSLService::SpotResult result) {
        box->result = std::move(result);
        // Released only after the result is stored, so a successful acquire below guarantees that
        // the result can be read.
        box->signal.release();
    });
    QElapsedTimer clock;
    clock.start();
    while (!box->signal.try_acquire()) {
        if (clock.elapsed() >= 20000) {
            throw Failure(timeoutMessage);
        }
        // The completion comes on the main queue, which this loop serves.
        QEventLoop loop;
        // Ends each pass after about 10 ms, so the semaphore and the clock are checked again even
        // when no event arrives.
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!box->result) {
        throw Failure(emptyMessage);
    }
    if (const auto* error = std::get_if<std::exception_ptr>(&*box->result)) {
        std::rethrow_exception(*error);
    }
}

PTSLService::SpotRequest spotRequest(const std::filesystem::path& file, const PTSLSpotContext& context,
                                     double duration, bool deliveryIsOwned, const ExplicitFakeHost& host) {
    PTSLService::SpotRequest request;
    request.fileURL = file;
    request.context = context;
    request.sourceSampleRate = 48000.0;
    request.audioDurationSeconds = duration;
    request.placementMode = SpotPlacementMode::fullClip;
    request.deferLegacyVerificationToGroup = false;
    request.deliveryIsOwned = deliveryIsOwned;
    request.executableOverride = host.executable();
    return request;
}

BWFOptions surroundBWF() {
    BWFOptions options = bwf(48000, 480);
    options.channels = 6;
    options.format = {24, false, true};
    // 0x3F has its six lowest bits set, one for each of the six channels; change the two together.
    options.channelMask = 0x3F;
    return options;
}

BWFOptions plainBWF(int channels) {
    BWFOptions options = bwf(48000, 480);
    options.channels = channels;
    return options;
}

QStringList commandNames(const ExplicitFakeHost& host) {
    QStringList names;
    for (const QString& name : host.commands()) {
        names << PTSLService::withoutCIdPrefix(name);
    }
    return names;
}

// Takes everything after the first marker as JSON, so the request must be the last thing on the
// line. No marker gives nullopt, while malformed JSON throws.
std::optional<nlohmann::json> loggedRequest(const QString& line) {
    static const QString marker = QStringLiteral("-json_request ");
    const qsizetype at = line.indexOf(marker);
    if (at < 0) {
        return std::nullopt;
    }
    return nlohmann::json::parse(line.mid(at + marker.size()).toStdString());
}

bool anyLineContains(const ExplicitFakeHost& host, const QString& text) {
    const QStringList lines = host.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
}

QStringList linesBeginningWith(const ExplicitFakeHost& host, const QString& prefix) {
    QStringList lines;
    for (const QString& line : host.lines()) {
        if (line.startsWith(prefix)) {
            lines << line;
        }
    }
    return lines;
}

// Expects the starting tracks followed by the created one: 1 and 2 must have become 1, 2, new-51.
// The clips must lie at sample "0", the default of placedOnlyOn.
bool placesOnCreatedTrack(const ExplicitFakeHost& host, qsizetype clips) {
    const QString created = QStringLiteral("new-51");
    QStringList ids;
    for (const auto& track : host.startingTracks()) {
        ids << track.id;
    }
    const FakeHostSession session = host.session();
    return session.holdsTracks(ids << created, host.startingTracks()) && session.placedOnlyOn(created, clips);
}

bool keepsTracksWithoutClips(const ExplicitFakeHost& host, const QStringList& ids) {
    const FakeHostSession session = host.session();
    return session.holdsTracks(ids, host.startingTracks()) && session.placements.empty();
}

// Lists one level only, in no guaranteed order, and throws if the folder cannot be opened.
std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        entries.push_back(entry.path());
    }
    return entries;
}

std::vector<std::filesystem::path> wavEntries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> wavs;
    for (const auto& entry : folderEntries(folder)) {
        // Lower-casing lets .WAV count as well.
        if (fromLocalPath(entry.extension()).toLower() == QStringLiteral(".wav")) {
            wavs.push_back(entry);
        }
    }
    return wavs;
}

// Keeps a missing chunk (nullopt) distinct from one that is present but empty.
std::optional<QByteArray> chunk(const std::map<QString, QByteArray>& chunks, const char* id) {
    const auto found = chunks.find(QString::fromLatin1(id));
    if (found == chunks.end()) {
        return std::nullopt;
    }
    return found->second;
}

// A null result means the body finished without throwing.
std::exception_ptr failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::optional<std::filesystem::path> own02Fixture() {
    const char* value = std::getenv("LUMERET_OWN02_FIXTURE");
    // An empty variable counts as unset; the path is not checked for existence.
    if (!value || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

}  // namespace lumeret::SpotContractsSelfCheck
