/*
 * Picks out the sound paths in an index copy that need the user's confirmation, counting them and
 * keeping a few as examples. The review opens the copy read-only, steps through its stored paths
 * and puts each to a test that works on the text alone and never looks at the disk. SQLite
 * failures leave as DatabaseError.
 */
#include "mainwindow/exchange/IndexLocations.h"

#include "catalogue/DatabaseError.h"

#include <QFile>

#include <sqlite3.h>

#include <memory>

namespace lumeret::IndexLocations {

namespace {

const QStringList systemFolders = {
    QStringLiteral("bin"),  QStringLiteral("boot"),  QStringLiteral("dev"),    QStringLiteral("etc"),
    QStringLiteral("lib"),  QStringLiteral("lib32"), QStringLiteral("lib64"),  QStringLiteral("libx32"),
    QStringLiteral("proc"), QStringLiteral("root"),  QStringLiteral("run"),    QStringLiteral("sbin"),
    QStringLiteral("srv"),  QStringLiteral("sys"),   QStringLiteral("usr"),    QStringLiteral("var"),
};

struct Closer {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

[[noreturn]] void fail(sqlite3* connection) {
    // Without a handle there is no connection to ask for the code.
    const int code = connection ? sqlite3_extended_errcode(connection) : SQLITE_CANTOPEN;
    throw DatabaseError::execute(QStringLiteral("Could not read the validated index: ") +
                                 QString::fromUtf8(sqlite3_errstr(code)));
}

}  // namespace

bool isSensitive(const QString& path, const QString& home) {
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // An empty path or a bare "/" names no sound, so it needs confirming.
    if (components.isEmpty()) return true;
    if (systemFolders.contains(components.front())) return true;
    const QStringList homeComponents = home.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    qsizetype below = -1;
    // Whole components are compared, so /home/anabel does not lie below /home/ana.
    if (!homeComponents.isEmpty() && components.size() > homeComponents.size() &&
        components.mid(0, homeComponents.size()) == homeComponents) {
        below = homeComponents.size();
    } else if (components.size() > 2 && components.front() == QLatin1String("home")) {
        below = 2;
    }
    if (below < 0) return false;
    // The file name is tested too. For /home/ana/.ssh/a.wav the search starts at index 2 and stops
    // at ".ssh".
    for (qsizetype i = below; i < components.size(); ++i) {
        if (components[i].startsWith(QLatin1Char('.'))) return true;
    }
    return false;
}

Review review(const QString& validatedCopy, const QString& home) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(validatedCopy).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Owned before the result is checked, because SQLite can hand out a handle that needs closing
    // even when opening fails.
    std::unique_ptr<sqlite3, Closer> connection(raw);
    if (opened != SQLITE_OK) fail(raw);
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT path FROM audio_files ORDER BY rowid;", -1, &rawStatement, nullptr) != SQLITE_OK) {
        fail(raw);
    }
    std::unique_ptr<sqlite3_stmt, Finalizer> statement(rawStatement);
    Review result;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rawStatement)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rawStatement, 0));
        // A NULL path becomes empty and so counts as sensitive.
        const QString path = QString::fromUtf8(text ? text : "");
        if (!isSensitive(path, home)) continue;
        ++result.sensitiveCount;
        if (result.examples.size() < exampleLimit) result.examples << path;
    }
    // Any end but SQLITE_DONE means rows were left unread, and a partial count must not pass for
    // the whole.
    if (step != SQLITE_DONE) fail(raw);
    return result;
}

}  // namespace lumeret::IndexLocations
