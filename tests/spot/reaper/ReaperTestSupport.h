#pragma once

#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/DiagnosticFailure.h"
#include "fixtures/TempDir.h"
#include "support/EventLog.h"
#include "spot/reaper/ReaperService.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumeret {
class DiagnosticStore;
}

namespace lumeret::reapertest {

// The mock REAPER table in Lua, beside this file.
std::filesystem::path mockScript();
// A source file's path as the compiler named it (__FILE__), made absolute.
std::filesystem::path sourcePath(const std::filesystem::path& compiled);

// Records every diagnostic event of the test into a store of its own.
using EventLog = lumeret::testing::EventLog;

// What the mock REAPER holds.
struct MockState {
    double cursor = 0.0;
    int tracks = 0;
    int selected = 0;
    int insertResult = 1;
};

// A folder with a scratch folder, launcher scripts and the mock's call log.
class Bench {
public:
    Bench();

    const std::filesystem::path& folder() const { return folder_.path(); }
    QString scratch() const;
    // A launcher that runs the script with the Lua mock in that state, as REAPER would.
    std::filesystem::path luaLauncher(const MockState& state);
    // A launcher of our own: `body` is shell text; $1 is the script, $RESULT the file it answers to.
    std::filesystem::path shellLauncher(const std::string& body);
    // The calls the mock recorded, one per line; strings in hexadecimal ("x" and two digits a byte).
    QStringList calls() const;
    // Files left in the scratch folder.
    QStringList scratchFiles() const;

    ReaperService::Options options(const std::filesystem::path& launcher, double timeout = 1.0) const;

private:
    fixtures::TempDir folder_;
    int launchers_ = 0;
};

// Runs a request and pumps the main queue until its completion came.
ReaperService::CaptureResult capture(ReaperService& service,
                                     DiagnosticSpotDestination destination = DiagnosticSpotDestination::currentTrack,
                                     const std::optional<QString>& parentID = std::nullopt);
std::exception_ptr spot(ReaperService& service, const std::filesystem::path& file, const ReaperSpotContext& context,
                        DiagnosticSpotDestination destination);

// The DiagnosticFailure an error is; fails the test otherwise.
std::optional<DiagnosticFailure> failureOf(const std::exception_ptr& error);
// "x" and the hexadecimal bytes, as the mock writes strings.
QString hex(const QByteArray& bytes);

}  // namespace lumeret::reapertest
