#include "selfcheck/kit/CheckFolders.h"

#include "platform/Preferences.h"
#include "platform/RuntimeProfile.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace lumeret {

QString newUUIDText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

TemporaryFolder::TemporaryFolder(const QString& prefix) {
    const QString path = QDir(QDir::tempPath()).filePath(prefix + newUUIDText());
    // mkdir, not mkpath: the folder must be new, never one somebody prepared.
    if (!QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        throw SelfCheckError::assertion(QStringLiteral("could not create the temporary folder ") + path);
    }
    path_ = path;
}

TemporaryFolder::~TemporaryFolder() {
    if (!path_.isEmpty()) {
        QDir(path_).removeRecursively();
    }
}

QString TemporaryFolder::filePath(const QString& name) const { return QDir(path_).filePath(name); }

IsolatedPreferences::IsolatedPreferences(const QString& suiteName)
    : suiteName_(suiteName), folder_(QStringLiteral("lumeret-suite-")) {
    preferences_ = std::make_unique<Preferences>(folder_.filePath(suiteName + QStringLiteral(".json")));
}

IsolatedPreferences::~IsolatedPreferences() = default;

QString requireTestProfile(const QString& message) {
    const auto root = RuntimeProfile::dataRoot();
    if (!root) {
        throw SelfCheckError::assertion(message);
    }
    return *root;
}

}  // namespace lumeret
