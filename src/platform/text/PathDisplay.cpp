#include "platform/text/PathDisplay.h"

#include <QStringList>

namespace lumeret {

namespace {

constexpr QChar leftToRightIsolate(0x2066);
constexpr QChar firstStrongIsolate(0x2068);
constexpr QChar popDirectionalIsolate(0x2069);

// A piece laid out by its own first strong letter. An override or embedding inside it ends with it.
QString isolated(QStringView piece) {
    if (piece.isEmpty()) {
        return {};
    }
    return firstStrongIsolate + piece.toString() + popDirectionalIsolate;
}

// The stem isolated, the extension after it. A leading dot (".hidden") and a trailing one start no
// extension.
QString nameInOrder(QStringView name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) {
        return isolated(name);
    }
    return isolated(name.first(dot)) + name.sliced(dot).toString();
}

QString leftToRight(const QString& text) { return leftToRightIsolate + text + popDirectionalIsolate; }

}  // namespace

QString PathDisplay::drawable(const QString& text) {
    QString shown = text;
    shown.replace(QChar(0x009C), QChar(0xFFFD));
    return shown;
}

QString PathDisplay::fileName(const QString& name) { return leftToRight(nameInOrder(drawable(name))); }

QString PathDisplay::path(const QString& original) {
    const QString path = drawable(original);
    const QList<QStringView> parts = QStringView(path).split(QLatin1Char('/'));
    QString shown;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            shown += QLatin1Char('/');
        }
        shown += i == parts.size() - 1 ? nameInOrder(parts[i]) : isolated(parts[i]);
    }
    return leftToRight(shown);
}

}  // namespace lumeret
