#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "platform/ProcessSignals.h"
#include "platform/StartupTrace.h"

int main(int argc, char** argv) {
    lumeret::StartupTrace::mark(QStringLiteral("main"));
    lumeret::ignoreSigpipe();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumeret");
    QMainWindow window;
    window.setWindowTitle("Lumeret");
    auto* label = new QLabel("Lumeret", &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(960, 640);
    window.show();
    lumeret::StartupTrace::mark(QStringLiteral("windowShown"));
    return app.exec();
}
