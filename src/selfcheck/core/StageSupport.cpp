/*
 * Gives the stages their shared file helpers: path conversion, folder creation and a wrapper that
 * redacts the text of foreign errors.
 */
#include "selfcheck/core/StageSupport.h"

#include "selfcheck/kit/SelfCheckError.h"
#include "spot/timing/SpotBenchmarkLog.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace lumeret::SelfCheck {

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

void withRedactedErrors(const std::function<void()>& body) {
    // The SelfCheckError handler must stand before the catch-all, or a failed expectation would
    // lose its type and be rethrown as a plain runtime_error.
    try {
        body();
    } catch (const SelfCheckError&) {
        throw;
    } catch (...) {
        throw std::runtime_error(SpotBenchmarkLog::safeFailureMessage(std::current_exception()).toStdString());
    }
}

QString makeSubfolder(const QString& parent, const QString& name) {
    const QString path = QDir(parent).filePath(name);
    if (!QDir().mkpath(path)) {
        throw SelfCheckError::assertion(QStringLiteral("could not create the folder ") + name);
    }
    return path;
}

}  // namespace lumeret::SelfCheck
