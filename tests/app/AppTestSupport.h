#pragma once

#include "diagnostics/DiagnosticDetails.h"
#include "platform/ChildProcess.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

// Readable failure messages for lists of texts.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QStringList& list, std::ostream* out) { *out << '[' << list.join(", ").toStdString() << ']'; }
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace lumeret::apptest {

// The per-user folders of this test process (XDG homes), set before anything reads preferences, so
// no test ever touches the real user's files.
const std::filesystem::path& privateHome();

// Runs the real lumeret program offscreen with the given arguments and environment laid over a
// private one (its own XDG homes under `home`, null audio output, start-up trace on), through the
// launcher's command when one is given.
ChildProcess::Result runLumeret(const QStringList& arguments, const std::filesystem::path& home,
                                const QMap<QString, QString>& environment = {}, const QStringList& launcher = {});

// The same program left running (its output discarded); destroying the handle kills it.
std::unique_ptr<ChildProcess> startLumeret(const QStringList& arguments, const std::filesystem::path& home,
                                           const QMap<QString, QString>& environment = {});
// The same, through the launcher's command when one is given, its standard error written to `errors`.
std::unique_ptr<ChildProcess> startLumeret(const QStringList& arguments, const std::filesystem::path& home,
                                           const QMap<QString, QString>& environment, const QStringList& launcher,
                                           const std::filesystem::path& errors);

// The events of the diagnostic store under the data root, each once, in recording order.
std::vector<DiagnosticDetails> storedEvents(const std::filesystem::path& dataRoot);
// The session marker of the diagnostic store under the data root; empty when missing.
DiagnosticDetails sessionMarker(const std::filesystem::path& dataRoot);
// The labels of the start-up trace log under the data root, in order.
QStringList traceLabels(const std::filesystem::path& dataRoot);

// Processes main-thread work until the condition holds or the time is up; true when it held.
bool pumpUntil(const std::function<bool()>& condition, int milliseconds = 20000);

QByteArray fileBytes(const std::filesystem::path& file);

// Owner, group, mode and the bytes' digest of `path` and of everything in it (for a link, also of what it
// leads to), a link's target in place of bytes; "missing" where nothing is. Equal texts: nothing changed.
std::string treeState(const std::filesystem::path& path);

// The first column of each row a query answers, read without writing; empty when the query fails.
QStringList answers(const std::filesystem::path& catalogue, const char* query);

// The earlier product's catalogue at `file` in its first version, its last rows committed to the WAL
// journal only, as a crash of that product leaves them. Answers the library names it holds.
QStringList earlierCatalogue(const std::filesystem::path& file);

// Whether a first start listens for later starts in the runtime folder (its single-instance socket).
bool listeningIn(const std::filesystem::path& runtime);

}  // namespace lumeret::apptest
