// Stand-ins for the desktop's services, on the bus at the given address:
//   desktop-bus-stand-in ADDRESS file-manager RECORD   org.freedesktop.FileManager1; each ShowItems
//                                                       call appends its URIs to RECORD, one a line
//   desktop-bus-stand-in ADDRESS upower on-battery|on-mains
//                                                       org.freedesktop.UPower with that OnBattery
// Prints "ready" once its name is on the bus, then serves until it is ended.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

// The class info sets the interface name under which the slots go on the bus; without it Qt would
// derive one from the class name and calls to the real interface would miss.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FileManager(QString record) : record_(std::move(record)) {}

public slots:
    // The file is opened for each call and closed on return, before Qt sends the reply, so a
    // caller that has its answer can read the record. If it cannot be opened, the URIs are dropped
    // and the call still succeeds.
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        QFile file(record_);
        if (file.open(QIODevice::Append)) {
            for (const QString& uri : uris) file.write(uri.toUtf8() + '\n');
        }
    }
    // Leaves the same lines as ShowItems, so the record does not tell the two calls apart.
    void ShowFolders(const QStringList& uris, const QString& startupId) { ShowItems(uris, startupId); }

private:
    QString record_;
};

class UPower : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ onBattery)
public:
    explicit UPower(bool onBattery) : onBattery_(onBattery) {}
    bool onBattery() const { return onBattery_; }

private:
    bool onBattery_;
};

int fail(const char* why) {
    std::fprintf(stderr, "desktop-bus-stand-in: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Four counts the program name: it, ADDRESS, the service word and its one argument.
    if (arguments.size() != 4) return fail("usage: ADDRESS file-manager RECORD | ADDRESS upower on-battery|on-mains");
    QDBusConnection bus = QDBusConnection::connectToBus(arguments[1], QStringLiteral("stand-in"));
    if (!bus.isConnected()) return fail("cannot connect to the bus");

    std::unique_ptr<QObject> service;
    QString name;
    QString path;
    if (arguments[2] == QLatin1String("file-manager")) {
        service = std::make_unique<FileManager>(arguments[3]);
        name = QStringLiteral("org.freedesktop.FileManager1");
        path = QStringLiteral("/org/freedesktop/FileManager1");
    } else if (arguments[2] == QLatin1String("upower")) {
        // Just the exact word on-battery gives true; on-mains, like other words, gives false.
        service = std::make_unique<UPower>(arguments[3] == QLatin1String("on-battery"));
        name = QStringLiteral("org.freedesktop.UPower");
        path = QStringLiteral("/org/freedesktop/UPower");
    } else {
        return fail("unknown service");
    }
    // The object goes on the bus before the name, so a client that sees the name already finds the
    // object behind it.
    if (!bus.registerObject(path, service.get(), QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerService(name)) {
        return fail("cannot register");
    }
    std::printf("ready\n");
    // Output into a pipe is buffered, and exec() does not return while serving, so without the
    // flush a waiting parent would not see the line.
    std::fflush(stdout);
    return app.exec();
}

#include "DesktopBusStandIn.moc"
