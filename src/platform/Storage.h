#pragma once

#include <QString>

#include <optional>

namespace lumeret {

// The per-user folders for lasting data and for caches, created on demand.
class Storage {
public:
    enum class Directory { applicationSupport, caches };

    // ~/.local/share/Lumeret or ~/.cache/Lumeret (the XDG locations), or under a test data root
    // "<root>/Application Support" and "<root>/Caches". Throws NativeError when the folder cannot be
    // created, for instance because a file already has its name.
    static QString directory(Directory kind);
    // The same for an explicit data root (nullopt: the per-user folders).
    static QString directory(Directory kind, const std::optional<QString>& dataRoot);
    // Where directory() puts the folder, without creating anything; empty when there is no per-user folder.
    static QString location(Directory kind, const std::optional<QString>& dataRoot);
};

}  // namespace lumeret
