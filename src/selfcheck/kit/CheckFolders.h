#pragma once

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace lumeret {

// A fresh private folder (mode 0700) in the system's temporary folder, named prefix + a new UUID, and
// removed with everything in it when the object goes, on every way out of a check.
class TemporaryFolder {
public:
    // Throws SelfCheckError when the folder cannot be made.
    explicit TemporaryFolder(const QString& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const QString& path() const { return path_; }
    QString filePath(const QString& name) const;

private:
    QString path_;
};

// Paths removed with everything in them when the object goes, however a check leaves; for files and
// folders a check does not make itself in a TemporaryFolder. A removal that fails is ignored.
class RemovedPaths {
public:
    explicit RemovedPaths(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
    ~RemovedPaths();
    RemovedPaths(const RemovedPaths&) = delete;
    RemovedPaths& operator=(const RemovedPaths&) = delete;

private:
    std::vector<std::filesystem::path> paths_;
};

class Preferences;

// A preference suite of the check's own: a temporary file that is never the user's, deleted after.
class IsolatedPreferences {
public:
    // `suiteName` names the suite, e.g. "Lumeret.SpotSpeedSelfCheck.<UUID>".
    explicit IsolatedPreferences(const QString& suiteName);
    ~IsolatedPreferences();
    IsolatedPreferences(const IsolatedPreferences&) = delete;
    IsolatedPreferences& operator=(const IsolatedPreferences&) = delete;

    Preferences& preferences() { return *preferences_; }
    const QString& suiteName() const { return suiteName_; }

private:
    QString suiteName_;
    TemporaryFolder folder_;
    std::unique_ptr<Preferences> preferences_;
};

class DiagnosticStore;
namespace Diagnostics {
class StoreOverride;
}

// While alive, what the production code records through the diagnostics facade goes to a store of the
// check's own in a temporary folder, never to the user's history; the store is discarded after.
class PrivateDiagnostics {
public:
    PrivateDiagnostics();
    ~PrivateDiagnostics();
    PrivateDiagnostics(const PrivateDiagnostics&) = delete;
    PrivateDiagnostics& operator=(const PrivateDiagnostics&) = delete;

private:
    TemporaryFolder folder_;
    std::unique_ptr<DiagnosticStore> store_;
    std::unique_ptr<Diagnostics::StoreOverride> override_;
};

// The test profile's data root; throws SelfCheckError with `message` when the process runs without one
// (the checks that record into the process's own stores, or change a host session, need it).
QString requireTestProfile(const QString& message);

// A new UUID as text without braces, as the check folders and suites are named.
QString newUUIDText();

}  // namespace lumeret
