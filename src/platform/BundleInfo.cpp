/*
 * Supplies the application's keys and resource paths. An instance starts from the keys compiled
 * into the program and lays over them the entries of an optional JSON file in its directory; when
 * that file is absent, cannot be opened or does not decode, the built-in keys stand. main() builds
 * the instance for the executable's directory once and hands out copies, unless a test has set its
 * own.
 */
#include "platform/BundleInfo.h"

#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <mutex>

namespace lumeret {

const QString BundleInfo::applicationId = QStringLiteral(LUMERET_APPLICATION_ID);

namespace {

std::mutex mainMutex;
// Kept apart from testMain, so clearing the test bundle brings back the real one without reading
// the file again.
std::optional<BundleInfo> realMain;
std::optional<BundleInfo> testMain;

QVariantMap builtInKeys() {
    return {
        {QStringLiteral("CFBundleName"), QStringLiteral(LUMERET_BUNDLE_NAME)},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral(LUMERET_BUNDLE_VERSION)},
        {QStringLiteral("CFBundleVersion"), QStringLiteral(LUMERET_BUNDLE_BUILD)},
        {QStringLiteral("LumeretServiceURL"), QStringLiteral(LUMERET_SERVICE_URL)},
        {BundleInfo::speedTestKey, BundleInfo::speedTestBuild},
    };
}

}  // namespace

BundleInfo BundleInfo::main() {
    std::lock_guard lock(mainMutex);
    if (testMain) {
        return *testMain;
    }
    if (!realMain) {
        // Built under the lock, so threads that arrive together share one read. The constructor
        // must not call main(), because std::mutex cannot be locked twice by the same thread.
        realMain.emplace(executableDirectory());
    }
    return *realMain;
}

void BundleInfo::setMainForTesting(std::optional<BundleInfo> bundle) {
    std::lock_guard lock(mainMutex);
    testMain = std::move(bundle);
}

QString BundleInfo::executableDirectory() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
    // Marks and profile decisions are made before the application object exists.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // If the link cannot be read, the working directory is used instead.
    return executable.isEmpty() ? QDir::currentPath() : QFileInfo(executable).absolutePath();
}

BundleInfo::BundleInfo(const QString& directory) : directory_(directory), info_(builtInKeys()) {
    QFile file(QDir(directory).filePath(fileName));
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Ignoring" << file.fileName() << "(" << file.errorString() << ").";
        return;
    }
    const auto overrides = Preferences::decodeDictionary(file.readAll());
    if (!overrides) {
        qWarning().noquote() << "Ignoring" << file.fileName() << "because it does not hold a JSON object.";
        return;
    }
    for (auto it = overrides->cbegin(); it != overrides->cend(); ++it) {
        if (it.key() == speedTestKey) {
            // A file beside the program must not turn a normal build into a benchmark build.
            qWarning().noquote() << QStringLiteral("Ignoring %1 in %2: the benchmark variant is a build of its own "
                                                   "(lumeret-speedtest).")
                                        .arg(speedTestKey, file.fileName());
            continue;
        }
        // Replaces a built-in value or adds a new key. The value's type is not checked here, so
        // whoever reads a key must be ready for something other than a string.
        info_.insert(it.key(), it.value());
    }
}

std::optional<QVariant> BundleInfo::object(const QString& key) const {
    if (auto it = info_.constFind(key); it != info_.cend()) {
        return *it;
    }
    return std::nullopt;
}

QString BundleInfo::resourceDirectory() const {
    // cleanPath folds the ".." by text alone: a program in /opt/demo/bin gets
    // /opt/demo/share/lumeret, whether or not that directory exists.
    return QDir::cleanPath(QDir(directory_).filePath(QStringLiteral("../share/lumeret")));
}

QString BundleInfo::resourcePath(const QString& name) const {
    const QString candidate = QDir(resourceDirectory()).filePath(name);
    // A missing file and a directory of that name both give an empty string, so a non-empty result
    // named a regular file when it was checked.
    return QFileInfo(candidate).isFile() ? candidate : QString();
}

QString BundleInfo::iconThemeDirectory() const {
    return QDir::cleanPath(QDir(directory_).filePath(QStringLiteral("../share/icons/hicolor")));
}

}  // namespace lumeret
