#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace lumeret {

// Shared shape of the taxonomy enumerations: each has a snake_case raw value per case, construction
// from exactly that text, and the list of all cases in declaration order. Specialised per enumeration.
template <typename E>
std::optional<E> fromRawValue(QStringView raw);

template <typename E>
const std::vector<E>& allCases();

}  // namespace lumeret
