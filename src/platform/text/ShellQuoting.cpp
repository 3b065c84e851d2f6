/*
 * Makes a value one shell word: it's becomes 'it'\''s'.
 */
#include "platform/text/ShellQuoting.h"

namespace lumeret {

QString shellQuoted(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace lumeret
