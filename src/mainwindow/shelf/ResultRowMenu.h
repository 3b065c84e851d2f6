#pragma once

#include "catalogue/model/AudioRecord.h"

#include <QString>

#include <functional>

class QMenu;
class QWidget;

namespace lumeret {

// The context menu of a result row: show the pinned shelf again (when it is dismissed and holds
// sounds), reveal, pin, refresh and relink. Items are enabled by the rules below, not automatically.
class ResultRowMenu {
public:
    struct State {
        bool shelfDismissedWithSounds = false;
        bool fileExists = false;
        bool pinned = false;
        bool libraryOffline = false;
    };
    struct Actions {
        std::function<void()> showPinnedShelf;
        std::function<void(const AudioRecord&)> reveal;
        std::function<void(const AudioRecord&)> pin;
        std::function<void(const AudioRecord&)> refresh;
        std::function<void(const AudioRecord&)> relink;
    };
    struct Item {
        QString title;
        bool enabled = true;
    };

    static Item pinItem(bool pinned);
    static Item relinkItem(bool fileExists, bool libraryOffline);
    static QMenu* make(const AudioRecord& record, const State& state, const Actions& actions, QWidget* parent);
};

}  // namespace lumeret
