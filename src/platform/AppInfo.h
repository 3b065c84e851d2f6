#pragma once

#include <QString>
#include <QUrl>

namespace lumeret {

// The application's display name, version and service endpoint, read once from the main bundle.
class AppInfo {
public:
    // "CFBundleName", or "Lumeret" when that key is missing or not a string.
    static QString name();
    // "CFBundleShortVersionString", or "0.1" when that key is missing or not a string.
    static QString version();
    // "LumeretServiceURL" when it is a string, else the built-in endpoint (none unless the build sets
    // one). Empty when there is no service or the value is not an absolute http or https address;
    // callers then turn off support uploads and update checks instead of contacting anything.
    static QUrl serviceURL();
    // Why a configured address is unusable; empty when serviceURL() is usable or there is no service.
    static QString serviceURLError();
    // name() without any whitespace (Unicode White_Space, including tabs and non-breaking spaces).
    static QString compactName();
    static QString compactName(const QString& name);

    // Forgets the values read from the bundle. Tests only.
    static void resetForTesting();
};

}  // namespace lumeret
