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
    // "LumeretServiceURL" when it is a string, else the built-in endpoint. When the value is not an
    // absolute http or https address the result is an empty QUrl and serviceURLError() says why, so
    // callers turn off support uploads and update checks instead of using a broken address.
    static QUrl serviceURL();
    // Empty when serviceURL() is usable.
    static QString serviceURLError();
    // name() without any whitespace (Unicode White_Space, including tabs and non-breaking spaces).
    static QString compactName();
    static QString compactName(const QString& name);

    // Forgets the values read from the bundle. Tests only.
    static void resetForTesting();
};

}  // namespace lumeret
