// GoogleTest entry point for programs that need a Qt application object: main-queue posts,
// notifications and widgets are pumped by the tests themselves.
#include <gtest/gtest.h>

#include <cstdlib>

#ifdef LUMERET_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    // Tests never need a display; CI has none.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
