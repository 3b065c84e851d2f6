#pragma once

#include <QString>

#include <optional>

class QScreen;

namespace lumeret {

// A stable identity of a display, in the standard UUID text form, to recognise it across launches.
// With a serial number the monitor is recognised on any connector; without one the connector name
// is part of the identity. Nothing to go by gives no identity.
class DisplayIdentity {
public:
    static std::optional<QString> of(const QScreen* screen);
    static std::optional<QString> make(const QString& name, const QString& manufacturer, const QString& model,
                                       const QString& serialNumber);
};

}  // namespace lumeret
