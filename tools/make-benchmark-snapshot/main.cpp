// Writes the inputs of the benchmark modes:
//   make-benchmark-snapshot snapshot <new.sqlite>   the catalogue snapshot; prints its search counts
//   make-benchmark-snapshot reference <folder>      w15.wav, w120.wav, w600.wav and w120.m4a
//   make-benchmark-snapshot real-fixtures <folder>  short fixtures of every format and manifest.json
#include "ReferenceAudio.h"
#include "SnapshotRows.h"

#include "platform/JsonWriter.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    using namespace lumeret;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: make-benchmark-snapshot snapshot <new.sqlite> | reference <folder> | real-fixtures <folder>\n",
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
        if (command == QLatin1String("reference") || command == QLatin1String("real-fixtures")) {
            if (!QDir().mkpath(target)) {
                std::fputs("make-benchmark-snapshot: could not create the folder\n", stderr);
                return 1;
            }
            if (command == QLatin1String("reference")) {
                benchmarkinputs::writeReferenceFiles(target);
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
