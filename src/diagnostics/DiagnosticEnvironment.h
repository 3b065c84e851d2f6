#pragma once

#include "diagnostics/DiagnosticDetails.h"

#include <QList>
#include <QString>

#include <functional>

namespace lumeret {

// Facts about this launch's environment for support reports: version, build, operating system,
// processor, the versions of running host applications and the sound output.
class DiagnosticEnvironment {
public:
    // One running host application as the host-activity answer names it.
    struct RunningHost {
        QString bundleIdentifier;
        // Its short version; empty or "not running" when the answer has none.
        QString version;
    };
    using HostActivity = std::function<QList<RunningHost>()>;

    // "version", "build", "os_version", "architecture", "translated", and when known "os_build",
    // "source_revision" and the host versions; every value passed through the privacy filter. Any thread.
    static DiagnosticDetails capture();

    // Replaces the host-version table from the host-activity answer, on a background queue, and records
    // "diagnostic_environment". Main thread only; elsewhere it does nothing. `done` (tests) runs on the
    // background queue after the table is replaced.
    static void refreshHostVersions(std::function<void()> done = {});
    // The answer the refresh asks; none installed: no host is running.
    static void setHostActivity(HostActivity activity);
    // The sound output in use ("audio_output": the device's name or "none", "audio_backend",
    // "audio_backend_version"), merged into every later capture and recorded as "diagnostic_environment"
    // when it changed. Any thread.
    static void setAudioOutput(const QString& device, const QString& backend, const QString& backendVersion);
    // The operating system version from os-release VERSION_ID, else the numeric part of the kernel release.
    static QString osVersion();
};

}  // namespace lumeret
