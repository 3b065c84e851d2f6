#pragma once

#include "catalogue/model/IndexedAudioFile.h"

#include <QString>

#include <optional>

namespace lumeret::SecuritySelfCheck {

// Every assertion that holds, in every step, adds one; run() sets it to 0 before anything else.
extern qint64 assertions;

// The security regression suite: Lua literals and transfer names, release trust, index portability
// and path containment, detached WAL archives, hostile schemas, sound lists and scan spooling, in one
// temporary root "lumeret-security-tests-<UUID>" removed on every way out. Prints
// "Security regression assertions passed: <count>"; a failing step throws
// SelfCheckError::assertion("<step>: <text form of its error>"). Main thread.
void run();

// The steps' catalogue row: libraryID and path as given, the filename given or the path's last
// component, and fixed facts (128 bytes, 1 s, 48 kHz, 24 bits, stereo "L"/"R", "rain ambience").
IndexedAudioFile file(qint64 libraryID, const QString& path, const std::optional<QString>& filename = std::nullopt);

}  // namespace lumeret::SecuritySelfCheck
