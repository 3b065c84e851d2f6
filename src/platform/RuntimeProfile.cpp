/*
 * Decides once whether the process runs on a test data root, and loads a test profile's preference
 * defaults. The environment variable wins over the bundle's flag, and without either there is no
 * root. The decision is kept behind a mutex, and the configuring functions do nothing unless it
 * gave a root.
 */
#include "platform/RuntimeProfile.h"

#include "platform/AppInfo.h"
#include "platform/Preferences.h"
#include "platform/StartupTrace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace lumeret {

namespace {

std::mutex rootMutex;
// Kept apart from rootValue because nullopt is itself a valid decision and must not cause a second
// one.
bool rootDecided = false;
std::optional<QString> rootValue;

}  // namespace

std::optional<QString> RuntimeProfile::dataRoot() {
    // Held while deciding, so threads that ask first at the same time get one shared answer.
    std::lock_guard lock(rootMutex);
    if (!rootDecided) {
        rootValue = resolveDataRoot(QProcessEnvironment::systemEnvironment(), BundleInfo::main());
        rootDecided = true;
    }
    return rootValue;
}

std::optional<QString> RuntimeProfile::resolveDataRoot(const QProcessEnvironment& environment, const BundleInfo& bundle) {
    if (environment.contains(testDataRootVariable)) {
        const QString value = environment.value(testDataRootVariable);
        if (QDir::isAbsolutePath(value)) {
            return value;
        }
        return value.isEmpty() ? QDir::currentPath() : QDir::current().filePath(value);
    }
    const auto securityTest = bundle.object(securityTestKey);
    // The type is checked before the value because toBool() would also accept a number or a string
    // such as "1".
    if (securityTest && securityTest->metaType().id() == QMetaType::Bool && securityTest->toBool()) {
        // For a bundle directory /opt/app/bin the parent is /opt/app, which gives
        // /opt/app/TestProfile.
        const QString bundleParent = QFileInfo(bundle.bundleDirectory()).absolutePath();
        return QDir(bundleParent).filePath(testProfileFolderName);
    }
    return std::nullopt;
}

void RuntimeProfile::configurePreferences() {
    const auto root = dataRoot();
    // Without a root this returns before standard() is called, so a normal run does not touch the
    // preferences here.
    if (!root) {
        return;
    }
    configurePreferences(Preferences::standard(), root, BundleInfo::main());
}

void RuntimeProfile::configurePreferences(Preferences& preferences, const std::optional<QString>& root,
                                          const BundleInfo& bundle) {
    if (!root) {
        return;
    }
    const QString path = bundle.resourcePath(testPreferencesResource);
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const auto defaults = Preferences::decodeDictionary(file.readAll());
    if (!defaults) {
        return;
    }
    try {
        preferences.registerDefaults(*defaults);
    } catch (const std::exception&) {
        // A value the preferences cannot hold; the run goes on with the ordinary defaults.
    }
}

void RuntimeProfile::resetForTesting() {
    {
        // Covers only the two values above; it is released before the calls into the other
        // classes.
        std::lock_guard lock(rootMutex);
        rootDecided = false;
        rootValue.reset();
    }
    StartupTrace::resetForTesting();
    AppInfo::resetForTesting();
}

}  // namespace lumeret
