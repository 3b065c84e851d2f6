/*
 * Answers for the application's name, version and service address from a cache filled on first
 * use. A getter takes the mutex, lets values() read the bundle if the cache is empty, and returns
 * a copy of one field, so no reference into the cache outlives the lock.
 */
#include "platform/AppInfo.h"

#include "platform/BundleInfo.h"

#include <mutex>
#include <optional>

namespace lumeret {

namespace {

struct Values {
    QString name;
    QString version;
    QUrl serviceURL;
    QString serviceURLError;
};

std::mutex valuesMutex;
std::optional<Values> cached;

QString stringValue(const BundleInfo& bundle, const QString& key, const QString& fallback) {
    const auto value = bundle.object(key);
    // The type must be exactly a string: a number or boolean under the key gives the fallback and
    // is not converted to text.
    if (value && value->metaType().id() == QMetaType::QString) {
        return value->toString();
    }
    return fallback;
}

Values readValues() {
    const BundleInfo bundle = BundleInfo::main();
    Values values;
    values.name = stringValue(bundle, QStringLiteral("CFBundleName"), QStringLiteral("Lumeret"));
    values.version = stringValue(bundle, QStringLiteral("CFBundleShortVersionString"), QStringLiteral("0.1"));
    const QString address =
        stringValue(bundle, QStringLiteral("LumeretServiceURL"), QStringLiteral(LUMERET_SERVICE_URL));
    if (address.trimmed().isEmpty()) {
        // A build without a service: nothing to contact, and nothing wrong.
        return values;
    }
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A bare host name parses as a valid but relative URL, so validity alone is not enough. The
    // address and the error are never both set: a rejected address leaves serviceURL empty.
    if (url.isValid() && !url.isRelative() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
        !url.host().isEmpty()) {
        values.serviceURL = url;
    } else {
        values.serviceURLError = QStringLiteral("The service address \"%1\" is not a valid web address. "
                                                "Support uploads and update checks are turned off.")
                                     .arg(address);
    }
    return values;
}

// Taking the lock as a parameter makes the caller hold valuesMutex. The returned reference may be
// used only while that lock is held, since a reset destroys the values.
const Values& values(std::unique_lock<std::mutex>&) {
    if (!cached) {
        cached = readValues();
    }
    return *cached;
}

}  // namespace

QString AppInfo::name() {
    std::unique_lock lock(valuesMutex);
    return values(lock).name;
}

QString AppInfo::version() {
    std::unique_lock lock(valuesMutex);
    return values(lock).version;
}

QUrl AppInfo::serviceURL() {
    std::unique_lock lock(valuesMutex);
    return values(lock).serviceURL;
}

QString AppInfo::serviceURLError() {
    std::unique_lock lock(valuesMutex);
    return values(lock).serviceURLError;
}

QString AppInfo::compactName() {
    return compactName(name());
}

QString AppInfo::compactName(const QString& name) {
    QString result;
    result.reserve(name.size());
    // Going by UTF-16 unit is enough: Unicode whitespace fits in one unit, and the halves of a
    // surrogate pair pass through unchanged.
    for (const QChar c : name) {
        if (!c.isSpace()) {
            result.append(c);
        }
    }
    return result;
}

void AppInfo::resetForTesting() {
    std::lock_guard lock(valuesMutex);
    cached.reset();
}

}  // namespace lumeret
