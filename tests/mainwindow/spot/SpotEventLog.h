#pragma once
// Diagnostics events recorded while a test runs, read back from a store of the test's own.
#include "support/EventLog.h"

namespace lumeret::spottest {

class SpotEventLog : public lumeret::testing::EventLog {
public:
    SpotEventLog() : lumeret::testing::EventLog("spot-events") {}
};

}  // namespace lumeret::spottest
