/*
 * Splits file names and picks names that are not yet taken in a folder. The caller supplies the
 * existence test, so the numbering scheme does not depend on the file system itself.
 */
#include "spot/internal/SpotFileNames.h"

#include <QUuid>

#include <system_error>

namespace lumeret::spotinternal {

SplitName splitFileName(const QString& name) {
    QString last = name;
    const qsizetype slash = last.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) last = last.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // "dir/take.1.wav" gives "take.1" and "wav", while ".wav" and "take." stay whole with no
    // extension.
    if (dot <= 0 || dot == last.size() - 1) return {last, {}};
    return {last.left(dot), last.mid(dot + 1)};
}

QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

std::filesystem::path firstFreeName(const std::filesystem::path& folder, const QString& stem, const QString& extension,
                                    bool tryPlain, int bound,
                                    const std::function<bool(const std::filesystem::path&)>& exists) {
    const QString suffix = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    const auto candidate = [&](const QString& name) { return folder / toPath(name); };
    // Without tryPlain the UUID form is used at once. With it, a bound of 2 tries Take.wav,
    // Take_1.wav and Take_2.wav first.
    if (tryPlain) {
        const auto plain = candidate(stem + suffix);
        if (!exists(plain)) return plain;
        for (int n = 1; n <= bound; ++n) {
            const auto numbered = candidate(stem + QLatin1Char('_') + QString::number(n) + suffix);
            if (!exists(numbered)) return numbered;
        }
    }
    return candidate(stem + QLatin1Char('_') + uuidText() + suffix);
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    // Links are not followed, so a link whose target is missing still counts as a taken name.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace lumeret::spotinternal
