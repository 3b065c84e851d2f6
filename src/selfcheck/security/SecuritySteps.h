#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// The steps of the security suite, each counting its passed assertions into
// SecuritySelfCheck::assertions. Seams of the suite: its tests feed them broken input.
namespace lumeret::SecuritySelfCheck {

// Counts the assertion when it holds; throws SelfCheckError::assertion(message) otherwise.
void verify(bool condition, const QString& message);
// Whether the body throws; what it throws is the refusal the steps expect and is discarded.
bool refuses(const std::function<void()>& body);

// Step 1 (9): the Lua literal of three hostile paths through `luaString`, then their transfer names.
void luaAndTransfer(const std::function<QString(const QString&)>& luaString);
// Step 2 (19): the update trust rules against `service`.
void releases(const QUrl& service);
// The service step 2 checks: the configured one, or a stand-in for a build without a service.
// Throws SelfCheckError when a configured address is unusable.
QUrl releaseService();

// Steps 3 to 7 work in the run's temporary root.
void portabilityAndPaths(const QString& root);  // 25
void detachedWALArchive(const QString& root);   // 3
void hostileSchemas(const QString& root);       // 5
void jsonLists(const QString& root);            // 7
void scans(const QString& root);                // 9

}  // namespace lumeret::SecuritySelfCheck
