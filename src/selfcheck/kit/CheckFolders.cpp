/*
 * Gives checks folders, preferences and a diagnostic store of their own and takes them away again
 * through destructors. The preference and diagnostics classes each build on a TemporaryFolder,
 * declared before the objects that use it, so the folder is made first and removed last.
 */
#include "selfcheck/kit/CheckFolders.h"

#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/Preferences.h"
#include "platform/RuntimeProfile.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace lumeret {

QString newUUIDText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

TemporaryFolder::TemporaryFolder(const QString& prefix) {
    const QString path = QDir(QDir::tempPath()).filePath(prefix + newUUIDText());
    // mkdir, not mkpath: the folder must be new, never one somebody prepared.
    if (!QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        // Only the folder's own name: the temporary folder may lie in the user's home.
        throw SelfCheckError::assertion(QStringLiteral("could not create the temporary folder ") +
                                        QFileInfo(path).fileName());
    }
    path_ = path;
}

TemporaryFolder::~TemporaryFolder() {
    // An empty path would make QDir mean the current directory, so it must not reach
    // removeRecursively.
    if (!path_.isEmpty()) {
        QDir(path_).removeRecursively();
    }
}

QString TemporaryFolder::filePath(const QString& name) const { return QDir(path_).filePath(name); }

RemovedPaths::~RemovedPaths() {
    for (const std::filesystem::path& path : paths_) {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

IsolatedPreferences::IsolatedPreferences(const QString& suiteName)
    : suiteName_(suiteName), folder_(QStringLiteral("lumeret-suite-")) {
    preferences_ = std::make_unique<Preferences>(folder_.filePath(suiteName + QStringLiteral(".json")));
}

// Defaulted here because the header only forward-declares Preferences, and unique_ptr needs the
// full type to delete it.
IsolatedPreferences::~IsolatedPreferences() = default;

PrivateDiagnostics::PrivateDiagnostics() : folder_(QStringLiteral("lumeret-diagnostics-")) {
    // A short flush period: the store's queue waits for its pending tick when it closes.
    DiagnosticStore::Hooks hooks;
    hooks.flushInterval = std::chrono::milliseconds(20);
    store_ = std::make_unique<DiagnosticStore>(std::filesystem::path(QFile::encodeName(folder_.path()).toStdString()),
                                               DiagnosticStore::newLaunchID(), DiagnosticStore::Limits {}, hooks);
    // The override refers to the store, so the store has to exist first.
    override_ = std::make_unique<Diagnostics::StoreOverride>(*store_);
}

PrivateDiagnostics::~PrivateDiagnostics() {
    // Recording is turned away from the store before the store is destroyed; the folder follows as
    // a member.
    override_.reset();
    store_.reset();
}

QString requireTestProfile(const QString& message) {
    const auto root = RuntimeProfile::dataRoot();
    if (!root) {
        throw SelfCheckError::assertion(message);
    }
    return *root;
}

}  // namespace lumeret
