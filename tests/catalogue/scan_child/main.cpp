// Scans one library folder into a catalogue file and reports each progress step on standard
// output, so that a test can kill it at any moment. Usage: catalogue_scan_child <catalogue> <folder>
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/scan/LibraryIndexer.h"

#include <QCoreApplication>

#include <cstdio>
#include <variant>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: catalogue_scan_child <catalogue> <folder>\n");
        return 2;
    }
    lumeret::Database database(QString::fromLocal8Bit(argv[1]));
    const lumeret::LibraryRoot root =
        lumeret::LibraryStore(database).addLibrary(QStringLiteral("Library"), QString::fromLocal8Bit(argv[2]), std::nullopt);
    lumeret::LibraryIndexer indexer(database);
    int status = 1;
    indexer.scan(
        root,
        [](const lumeret::LibraryIndexer::Progress& progress) {
            std::printf("progress %lld %lld\n", static_cast<long long>(progress.scanned),
                        static_cast<long long>(progress.total.value_or(-1)));
            std::fflush(stdout);
        },
        [&status](const std::variant<lumeret::LibraryIndexer::Outcome, std::exception_ptr>& result) {
            status = std::holds_alternative<lumeret::LibraryIndexer::Outcome>(result) ? 0 : 1;
            std::printf("done %d\n", status);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    application.exec();
    return status;
}
