#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace lumeret::PropertyListFixtures {

// Text keys and text values, in order.
using Entries = std::vector<std::pair<QString, QString>>;

// The dictionary as an XML property list (format 100).
QByteArray xml(const Entries& entries);
// The dictionary as a binary property list (format 200, "bplist00"); keys and values are written as
// ASCII strings and must be ASCII.
QByteArray binary(const Entries& entries);

}  // namespace lumeret::PropertyListFixtures
