#pragma once

// The spot Apple Event of Pro Tools before 2025.6: build, check and send it, and ask whether it may be
// sent. Every outcome is a status code; nothing is thrown, logged or shown here.

#include "platform/appleevents/AppleEvents.h"

#include <cstdint>

namespace lumeret {

inline constexpr AppleEvents::FourCharCode spotEventClass = AppleEvents::code("Sd2a");
inline constexpr AppleEvents::FourCharCode spotEventID = AppleEvents::code("SRgn");
// 900 ticks: 15 seconds.
inline constexpr int32_t spotEventTimeoutTicks = 900;

// The Automation permission for the spot event to the process; -50 for a process ID below 1.
int32_t LumeretAppleEventAuthorization(int32_t processID, int32_t askUserIfNeeded);

// Places the whole file, named clipName, on the selected track at the cursor of the process. Texts are
// NUL-terminated UTF-8. -50 for bad arguments or names, -43 for an unreachable file; otherwise the
// permission status, the send status or the reply's error number.
int32_t LumeretAppleEventSpot(const char* path, const char* clipName, int32_t processID, int32_t frames, int32_t flags);

AppleEvents::Descriptor longNumber(int32_t value);
AppleEvents::Descriptor shortNumber(int16_t value);

}  // namespace lumeret
