#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace lumeret {

// Every route by which a sound leaves the application for a host, and which code owns each concern of
// it. Nothing consults it while spotting; the spot contract checks assert its invariants.
namespace SpotRouteRegistry {

enum class SessionDirectoryOwner {
    sharedOwner,  // "shared_owner": the shared, cached session media folder
    notRequired,  // "not_required": no Pro Tools session folder
};

QString rawValue(SessionDirectoryOwner owner);
std::optional<SessionDirectoryOwner> sessionDirectoryOwnerFromRaw(const QString& raw);

struct Route {
    QString id;
    QString name;
    QString entryPoint;
    SessionDirectoryOwner sessionDirectory = SessionDirectoryOwner::sharedOwner;
    QString materialOwner;
    QString importOwner;   // "none" when nothing is imported
    QString cleanupOwner;  // "none" when nothing is published
    QString placementOwner;
    QStringList contractTests;

    bool operator==(const Route&) const = default;
};

// R1 to R14 in order; built once, safe to read from any thread.
const std::vector<Route>& routes();

}  // namespace SpotRouteRegistry
}  // namespace lumeret
