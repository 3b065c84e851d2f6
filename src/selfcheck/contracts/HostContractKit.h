#pragma once

// What the contracts that drive the spot engine against the explicit fake host share.

#include "protools/PTSLService.h"
#include "selfcheck/contracts/ExplicitFakeHost.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace lumeret {

namespace SpotSpeedPreferences {
class ScopedEngineDefaults;
}

namespace SpotContractsSelfCheck {

// While alive, the spot engine reads its speed switches from an isolated suite
// "Lumeret.SpotContractsSelfCheck.<UUID>" with the new-track-by-ID route on (or off, for the classic
// import), whatever the user set.
class ContractPreferences {
public:
    explicit ContractPreferences(bool newTrackByID = true);
    ~ContractPreferences();
    ContractPreferences(const ContractPreferences&) = delete;
    ContractPreferences& operator=(const ContractPreferences&) = delete;

private:
    IsolatedPreferences suite_;
    std::unique_ptr<SpotSpeedPreferences::ScopedEngineDefaults> scope_;
};

// Sends the spot and turns the current thread's event loop in 0.01 s slices until its completion
// arrives: Failure `timeoutMessage` after 20 s, Failure `emptyMessage` when the completion brought
// nothing. A failed spot's error is rethrown unchanged.
void spotAndWait(PTSLService& service, PTSLService::SpotRequest request, const QString& timeoutMessage,
                 const QString& emptyMessage);

// A spot request as the contracts send it: whole clip, 48 kHz source, the fake host as the client.
PTSLService::SpotRequest spotRequest(const std::filesystem::path& file, const PTSLSpotContext& context,
                                     double duration, bool deliveryIsOwned, const ExplicitFakeHost& host);

// The 48 kHz 6-channel 5.1 (mask 0x3F) fixture of 480 frames with bext and iXML.
BWFOptions surroundBWF();
// The same fixture in plain PCM with `channels` channels.
BWFOptions plainBWF(int channels);

// The command names with a leading "CId_" removed.
QStringList commandNames(const ExplicitFakeHost& host);
// The JSON after the first "-json_request " of a logged line; nullopt without the marker. A text that
// is not JSON throws the parser's error.
std::optional<nlohmann::json> loggedRequest(const QString& line);
// Whether any logged line contains `text`.
bool anyLineContains(const ExplicitFakeHost& host, const QString& text);
// The logged lines that begin with `prefix`.
QStringList linesBeginningWith(const ExplicitFakeHost& host, const QString& prefix);

// Whether the host's session holds the tracks it started with, unchanged, then the one track a spot
// created ("new-51"), with `clips` clips placed on that track at the cursor and none anywhere else.
bool placesOnCreatedTrack(const ExplicitFakeHost& host, qsizetype clips);
// Whether the host's session still holds `ids` (its own tracks unchanged among them) and no clip.
bool keepsTracksWithoutClips(const ExplicitFakeHost& host, const QStringList& ids);

// The folder's entries; those whose lower-cased extension is "wav".
std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder);
std::vector<std::filesystem::path> wavEntries(const std::filesystem::path& folder);

// A chunk payload by id, absent when the map lacks it.
std::optional<QByteArray> chunk(const std::map<QString, QByteArray>& chunks, const char* id);

// Runs the route, keeping its error instead of letting it leave.
std::exception_ptr failureOf(const std::function<void()>& body);

// The process environment's LUMERET_OWN02_FIXTURE, when set.
std::optional<std::filesystem::path> own02Fixture();

}  // namespace SpotContractsSelfCheck
}  // namespace lumeret
