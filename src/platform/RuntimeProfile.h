#pragma once

#include "platform/BundleInfo.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace lumeret {

class Preferences;

// Whether this process runs under a throw-away test profile, and where that profile's data lives.
class RuntimeProfile {
public:
    static inline const QString testDataRootVariable = QStringLiteral("LUMERET_TEST_DATA_ROOT");
    static inline const QString securityTestKey = QStringLiteral("LumeretSecurityTest");
    static inline const QString testProfileFolderName = QStringLiteral("TestProfile");
    static inline const QString testPreferencesResource = QStringLiteral("TestPreferences.json");

    // The test profile's data root (an absolute folder path), or nullopt for the normal per-user
    // profile. Decided once per process, on first use, from the environment and the main bundle.
    static std::optional<QString> dataRoot();

    // The decision itself. LUMERET_TEST_DATA_ROOT, when present at all, is the root (a relative value is
    // taken from the current folder, an empty one is the current folder). Otherwise a bundle with the
    // Bool true under "LumeretSecurityTest" uses "TestProfile" beside the bundle: our bundle is the
    // executable's folder, so the root is <parent of that folder>/TestProfile.
    static std::optional<QString> resolveDataRoot(const QProcessEnvironment& environment, const BundleInfo& bundle);

    // Under a test profile, registers the bundle resource "TestPreferences.json" (a JSON object of typed
    // values) as defaults of the standard preferences. Every failure is ignored.
    static void configurePreferences();
    // The same into given preferences, for a given data root and bundle.
    static void configurePreferences(Preferences& preferences, const std::optional<QString>& root,
                                     const BundleInfo& bundle);

    // Forgets every value computed once per process (data root, main bundle replacement aside, start-up
    // trace state, application information) so a test can decide them again. Tests only.
    static void resetForTesting();
};

}  // namespace lumeret
