#pragma once

#include "platform/BundleInfo.h"

#include <QIcon>

namespace lumeret {

// The application's icon: the pictures drawn for each size in the bundle's icon theme folder
// ("<N>x<N>/apps/<applicationId>.png"), so the window, the About window and the desktop's menus show
// the same icon, each size as drawn for it.
class AppIcon {
public:
    // A null icon when the folder holds none.
    static QIcon icon(const BundleInfo& bundle = BundleInfo::main());
};

}  // namespace lumeret
