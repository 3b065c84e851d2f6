#include "diagnostics/DiagnosticEnvironment.h"

#include "diagnostics/DiagnosticClock.h"
#include "platform/AppInfo.h"
#include "platform/BundleInfo.h"

namespace lumeret {

DiagnosticDetails DiagnosticEnvironment::capture() {
    DiagnosticDetails environment;
    environment.insert(QStringLiteral("version"), AppInfo::version());
    if (const auto build = BundleInfo::main().object(QStringLiteral("CFBundleVersion"));
        build && build->typeId() == QMetaType::QString) {
        environment.insert(QStringLiteral("build"), build->toString());
    }
    if (const auto version = DiagnosticClock::systemString(QStringLiteral("kern.osproductversion"))) {
        environment.insert(QStringLiteral("os_version"), *version);
    }
    if (const auto build = DiagnosticClock::systemString(QStringLiteral("kern.osversion"))) {
        environment.insert(QStringLiteral("os_build"), *build);
    }
#if defined(__x86_64__)
    environment.insert(QStringLiteral("architecture"), QStringLiteral("x86_64"));
#elif defined(__aarch64__)
    environment.insert(QStringLiteral("architecture"), QStringLiteral("arm64"));
#else
    environment.insert(QStringLiteral("architecture"), QStringLiteral("unknown"));
#endif
    // Programs always run natively here.
    environment.insert(QStringLiteral("translated"), QStringLiteral("false"));
#ifdef LUMERET_SOURCE_REVISION
    environment.insert(QStringLiteral("source_revision"), QStringLiteral(LUMERET_SOURCE_REVISION));
#endif
    return environment;
}

}  // namespace lumeret
