#pragma once

#include "fixtures/TempDir.h"
#include "support/EventLog.h"
#include "fake-protools-host/FakeProToolsHost.h"
#include "diagnostics/DiagnosticDetails.h"
#include "protools/PTSLService.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumeret {
class DiagnosticStore;
}

namespace lumeret::ptsltest {

using EventLog = lumeret::testing::EventLog;

// A folder holding ptslcmd (and, unless told otherwise, the helper beside it), a fake host they talk
// to, and a service that finds that ptslcmd. The persistent transport is shut down around each use.
class Bench {
public:
    explicit Bench(const std::string& script = "{}", bool withHelper = true);
    ~Bench();

    fakehost::FakeProToolsHost& host() { return *host_; }
    PTSLService& service() { return *service_; }
    const std::filesystem::path& ptslcmd() const { return ptslcmd_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    fixtures::TempDir folder_;
    std::unique_ptr<fakehost::FakeProToolsHost> host_;
    std::filesystem::path ptslcmd_;
    std::unique_ptr<PTSLService> service_;
};

// A shell script made executable in `folder` under `name`.
std::filesystem::path writeScript(const std::filesystem::path& folder, const std::string& name, const std::string& body);

// Output text of one response document as ptslcmd prints it.
QString document(const std::string& command, const std::string& status, const std::string& body,
                 const std::string& errors = "");

// Pumps the main queue until `done` or the time-out.
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 20000);

// Forces one transport for the life of the guard.
class ModeGuard {
public:
    explicit ModeGuard(PTSLTransportMode mode);
    ~ModeGuard();

private:
    std::optional<PTSLTransportMode> previous_;
};

// TMPDIR names the given path for the life of the guard; then it is put back as it was (unset stays
// unset), also when the test fails part-way.
class TemporaryFolderOverride {
public:
    explicit TemporaryFolderOverride(const std::filesystem::path& folder);
    ~TemporaryFolderOverride();
    TemporaryFolderOverride(const TemporaryFolderOverride&) = delete;
    TemporaryFolderOverride& operator=(const TemporaryFolderOverride&) = delete;

private:
    std::optional<QByteArray> previous_;
};

// The process's temporary folder is a fresh one of the guard's own for its life, so scratch files can
// be counted while other test programs run beside it.
class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder();

private:
    fixtures::TempDir folder_;
    TemporaryFolderOverride override_;
};

// Number of zombie children of this process.
int zombieChildren();
// Number of living children of this process running the named program.
int runningChildren(const QString& name);

}  // namespace lumeret::ptsltest
