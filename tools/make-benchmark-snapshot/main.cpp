// Writes the inputs of the benchmark modes:
//   make-benchmark-snapshot snapshot <new.sqlite>   the catalogue snapshot; prints its search counts
//   make-benchmark-snapshot reference <folder> [seconds...]
//                                                   w15.wav, w120.wav, w600.wav and w120.m4a, or the
//                                                   lengths given (w120.m4a when 120 is among them)
//   make-benchmark-snapshot real-fixtures <folder>  short fixtures of every format and manifest.json
#include "ReferenceAudio.h"
#include "SnapshotRows.h"

#include "platform/JsonWriter.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <exception>

// Turns the command line into one call to a writer in benchmarkinputs and maps the outcome to an
// exit status: 0 when it returns, 1 when the folder cannot be created or a writer throws, 2 for a
// bad command line. The arguments are checked before the folder is made or a writer runs, so a
// mistyped length leaves nothing on disk.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    using namespace lumeret;
    const QStringList arguments = QCoreApplication::arguments();
    const bool reference = arguments.size() > 1 && arguments.at(1) == QLatin1String("reference");
    QList<int> seconds;
    // Lengths start at index 3, after program, mode and folder. The other modes skip the loop, so
    // their extra arguments reach the usage check below.
    for (qsizetype i = 3; reference && i < arguments.size(); ++i) {
        bool valid = false;
        const int length = arguments.at(i).toInt(&valid);
        if (!valid || length <= 0 || length > 3600) {
            std::fputs("make-benchmark-snapshot: a length is a whole number of seconds from 1 to 3600\n", stderr);
            return 2;
        }
        seconds.append(length);
    }
    // Must come before at(1) and at(2) below, which need three entries.
    if (arguments.size() < 3 || (arguments.size() > 3 && !reference)) {
        std::fputs("usage: make-benchmark-snapshot snapshot <new.sqlite> | reference <folder> [seconds...] |"
                   " real-fixtures <folder>\n",
                   stderr);
        return 2;
    }
    const QString& command = arguments.at(1);
    const QString& target = arguments.at(2);
    try {
        if (command == QLatin1String("snapshot")) {
            const nlohmann::json counts = benchmarkinputs::writeSnapshot(target);
            std::puts(JsonWriter::write(counts).c_str());
            return 0;
        }
        // The snapshot mode returns before mkpath, since its target must not exist yet and would
        // otherwise become a folder.
        if (command == QLatin1String("reference") || command == QLatin1String("real-fixtures")) {
            if (!QDir().mkpath(target)) {
                std::fputs("make-benchmark-snapshot: could not create the folder\n", stderr);
                return 1;
            }
            if (reference) {
                // No lengths given selects the writer's own default set.
                seconds.isEmpty() ? benchmarkinputs::writeReferenceFiles(target)
                                  : benchmarkinputs::writeReferenceFiles(target, seconds);
            } else {
                benchmarkinputs::writeRealFixtures(target);
            }
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-benchmark-snapshot: %s\n", error.what());
        return 1;
    }
    std::fputs("make-benchmark-snapshot: unknown command\n", stderr);
    return 2;
}
