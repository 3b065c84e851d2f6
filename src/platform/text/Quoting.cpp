/*
 * Wraps text for the shell and for messages. A command's path is quoted for the shell first, so
 * the curly quotes stay outside the command.
 */
#include "platform/text/Quoting.h"

namespace lumeret {

QString shellQuoted(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString quotedName(const QString& name) { return QStringLiteral("\u201C") + name + QStringLiteral("\u201D"); }

QString quotedCommand(const QString& words, const QString& path) {
    return quotedName(words + QLatin1Char(' ') + shellQuoted(path));
}

}  // namespace lumeret
