#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <csignal>

int main(int argc, char** argv) {
    // A closed pipe to a child must surface as an error on write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumeret");
    QMainWindow window;
    window.setWindowTitle("Lumeret");
    auto* label = new QLabel("Lumeret", &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(960, 640);
    window.show();
    return app.exec();
}
