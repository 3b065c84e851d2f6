// Only this definition: lumeret-speedtest links its own copy of this unit, compiled with
// LUMERET_SPEED_TEST=1, ahead of the libraries, so the archive's member is never pulled in there.
#include "platform/BundleInfo.h"

namespace lumeret {

const bool BundleInfo::speedTestBuild = LUMERET_SPEED_TEST != 0;

}  // namespace lumeret
