/*
 * Starts a private accessibility bus, then reads and drives the programs on it through blocking
 * D-Bus calls. The constructor spawns the launcher and polls it for the bus address, and that
 * address is what makes the object available. Queries share one named client connection and walk
 * down from the registry's root, turning failed calls into empty results. Acting as a screen
 * reader uses a second connection, whose listener and recorder live in their own thread; recorded
 * state changes pass to the test under a mutex. The destructor stops that thread before it frees
 * them and ends the launcher last.
 */
#include "AccessibilityBus.h"

#include "fixtures/Spawn.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// One key of a keystroke listener's set (keycode, keysym, key string, unused): an empty set is every key.
struct KeyDefinition {
    int keycode = 0;
    int keysym = 0;
    QString keystring;
    int unused = 0;
};

// How the registry tells the listener: synchronous, preemptive, global.
struct EventMode {
    bool synchronous = false;
    bool preemptive = false;
    bool global = false;
};

}  // namespace

// The macro specialises a Qt template and has to stand at global scope, so the unnamed namespace
// is closed before it and opened again after it. Without it the types could not travel in a
// QVariant.
Q_DECLARE_METATYPE(KeyDefinition)
Q_DECLARE_METATYPE(EventMode)

namespace {

// The order and types streamed here set the D-Bus signature, (iisi) for a key. Changing a field's
// type or place changes the signature the registry sees.
QDBusArgument& operator<<(QDBusArgument& argument, const KeyDefinition& key) {
    argument.beginStructure();
    argument << key.keycode << key.keysym << key.keystring << key.unused;
    argument.endStructure();
    return argument;
}

// Only the writing direction is used for the registration call, but qDBusRegisterMetaType needs
// both operators to exist. The order must mirror the one above.
const QDBusArgument& operator>>(const QDBusArgument& argument, KeyDefinition& key) {
    argument.beginStructure();
    argument >> key.keycode >> key.keysym >> key.keystring >> key.unused;
    argument.endStructure();
    return argument;
}

// Three booleans in a structure, (bbb) on the wire.
QDBusArgument& operator<<(QDBusArgument& argument, const EventMode& mode) {
    argument.beginStructure();
    argument << mode.synchronous << mode.preemptive << mode.global;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, EventMode& mode) {
    argument.beginStructure();
    argument >> mode.synchronous >> mode.preemptive >> mode.global;
    argument.endStructure();
    return argument;
}

}  // namespace

namespace lumeret::apptest {

namespace {

const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString listenerPath = QStringLiteral("/app/lumeret/test/screenreader/keys");
const QString readerConnection = QStringLiteral("test-screen-reader");
const QString clientConnection = QStringLiteral("test-a11y-client");

// Calls a method without arguments on the Accessible interface and waits at most a second. An
// error or a timeout gives an empty list, so callers read the first value with value(0) or test
// for empty instead of handling errors.
QVariantList call(QDBusConnection& bus, const AccessibleObject& object, const QString& method) {
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(object.service, object.path, accessibleInterface, method), QDBus::Block, 1000);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QVariantList();
}

// GetChildren answers an array of (bus name, object path).
std::vector<AccessibleObject> children(QDBusConnection& bus, const AccessibleObject& object) {
    std::vector<AccessibleObject> found;
    const QVariantList answer = call(bus, object, QStringLiteral("GetChildren"));
    if (answer.isEmpty()) return found;
    // The argument has to be const: QDBusArgument picks reading or writing by constness, and the
    // non-const beginStructure would try to write.
    const QDBusArgument array = answer.constFirst().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString service;
        QDBusObjectPath path;
        array.beginStructure();
        array >> service >> path;
        array.endStructure();
        found.push_back({service, path.path()});
    }
    array.endArray();
    return found;
}

}  // namespace

// The registry's device event listener: told of each key before the program gets it, it lets it
// through, as a screen reader does with a key that is not its own.
class KeystrokeListener : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // Returning false for other members tells Qt the call was not handled. NotifyEvent is answered
    // even when it has no arguments, because the caller waits for a reply.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QStringLiteral("NotifyEvent")) return false;
        // The device event: (type, id, hardware code, modifiers, timestamp, text, is text); type 0 is a press.
        if (!message.arguments().isEmpty()) {
            const QDBusArgument event = message.arguments().constFirst().value<QDBusArgument>();
            // Starts as something other than 0, so an event whose type could not be read is not
            // counted as a press. Only this first field is needed and the rest stays unread.
            uint type = 1;
            event.beginStructure();
            event >> type;
            if (type == 0) ++pressesHeard;
        }
        // False means the key was not consumed, so the registry passes it on to the program. True
        // would swallow it.
        QDBusConnection(connection).send(message.createReply(QVariantList {false}));
        return true;
    }
    // Raised in the listener's thread and read from the test's, hence atomic.
    std::atomic<int> pressesHeard {0};
};

// Hears the state changes the programs broadcast on the bus, in the listener's thread.
class StateChangeRecorder : public QObject {
    Q_OBJECT
public:
    // Returns a copy made under the lock, so the caller can go through it while further events
    // arrive.
    std::vector<StateChange> heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }

public slots:
    // The event: (kind, detail1, detail2, any data, the sender's root).
    void stateChanged(const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        // The state's name and its new value are both needed; a shorter message is dropped. For
        // example ("focused", 1) is stored as focused, true and ("focused", 0) as focused, false.
        if (arguments.size() < 2) return;
        std::lock_guard lock(mutex_);
        heard_.push_back({{message.service(), message.path()}, arguments.at(0).toString(), arguments.at(1).toInt() != 0});
    }

private:
    mutable std::mutex mutex_;
    std::vector<StateChange> heard_;
};

// Every early return leaves address_ empty and puts the reason in why_, so available() turns true
// only once the launcher has answered with an address.
AccessibilityBus::AccessibilityBus(const std::filesystem::path& runtime, const std::string& display) {
    if (!session_.available()) {
        why_ = session_.why();
        return;
    }
    // The launcher finds the session bus and its runtime folder in its environment.
    // Its settings (whether a screen reader runs) kept in memory: the test has no settings service.
    std::vector<std::string> command {"env", "DBUS_SESSION_BUS_ADDRESS=" + session_.address(),
                                      "XDG_RUNTIME_DIR=" + runtime.string(), "GSETTINGS_BACKEND=memory"};
    // Has to come before the launcher's path: env takes assignments up to the first word that is
    // not one, and runs that word as the program.
    if (!display.empty()) command.push_back("DISPLAY=" + display);
    command.insert(command.end(), {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    launcher_ = fixtures::spawnProcess(command);
    if (launcher_ <= 0) {
        why_ = "at-spi-bus-launcher could not start (is the at-spi2-core package installed?)";
        return;
    }
    const QString sessionName = QStringLiteral("test-a11y-session");
    QDBusConnection session = QDBusConnection::connectToBus(sessionAddress(), sessionName);
    QElapsedTimer waited;
    waited.start();
    // The launcher needs time to take its name on the session bus, so failed calls are expected at
    // first. It is asked again after a 50 ms pause until 20 seconds have passed; a single call can
    // itself take up to a second.
    while (waited.elapsed() < 20000) {
        QDBusMessage reply = session.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress")), QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            address_ = reply.arguments().constFirst().toString();
            break;
        }
        QThread::msleep(50);
    }
    // This connection served only to ask for the address. Dropping it by name closes it whether or
    // not an address came.
    QDBusConnection::disconnectFromBus(sessionName);
    if (address_.isEmpty()) why_ = "the accessibility bus launcher gave no address";
}

// The order matters: connections first, so nothing new is delivered, then the thread, then the
// objects that lived in it, and the launcher last because the buses' other users are gone by then.
AccessibilityBus::~AccessibilityBus() {
    QDBusConnection::disconnectFromBus(clientConnection);
    if (listener_) {
        // A connection of this name is already open, so connectToBus hands that one back instead
        // of opening another.
        QDBusConnection::connectToBus(address_, readerConnection).unregisterObject(listenerPath);
        QDBusConnection::disconnectFromBus(readerConnection);
        // The listener goes once its thread has stopped delivering to it.
        std::unique_ptr<QThread> thread(listener_->thread());
        // quit() ends the event loop and wait() blocks until the thread has finished. Only then
        // can the objects be deleted from here, and the QThread itself must not be destroyed while
        // it runs.
        thread->quit();
        thread->wait();
        recorder_.reset();
        listener_.reset();
    }
    fixtures::endProcess(launcher_);
}

namespace {

// Properties.Get wraps its answer in a variant, which is unwrapped here. No answer gives nullopt,
// which callers can tell from an element whose name is empty.
std::optional<QString> nameIn(QDBusConnection& bus, const AccessibleObject& object) {
    const QDBusMessage name = QDBusMessage::createMethodCall(
        object.service, object.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
        << accessibleInterface << QStringLiteral("Name");
    const QDBusMessage reply = bus.call(name, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

}  // namespace

// The vector serves as the queue: next moves forward while children are added at the back, so
// nearer elements are tested before deeper ones. The name is asked for only when the role matches,
// which saves a call for the other elements.
std::optional<AccessibleObject> AccessibilityBus::find(const QString& role, const QString& name) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    if (!bus.isConnected()) return std::nullopt;
    std::vector<AccessibleObject> queue = children(bus, {registryService, rootPath});
    // Visited elements are not remembered, so the limit of 5000 is also what ends the walk if a
    // tree leads back into itself or keeps growing.
    for (size_t next = 0; next < queue.size() && next < 5000; ++next) {
        // Copied rather than referenced, because push_back below may move the vector's storage.
        const AccessibleObject object = queue[next];
        if (call(bus, object, QStringLiteral("GetRoleName")).value(0).toString() == role && nameIn(bus, object) == name) {
            return object;
        }
        for (const AccessibleObject& child : children(bus, object)) queue.push_back(child);
    }
    return std::nullopt;
}

// DoAction takes a position, not a name, so the actions are listed first and the name is turned
// into its index. With actions "Press", "Toggle", asking for "Toggle" sends 1.
bool AccessibilityBus::doAction(const AccessibleObject& object, const QString& action) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
    // GetActions answers an array of (name, description, key binding).
    const QDBusMessage actions = bus.call(
        QDBusMessage::createMethodCall(object.service, object.path, actionInterface, QStringLiteral("GetActions")),
        QDBus::Block, 1000);
    if (actions.type() != QDBusMessage::ReplyMessage || actions.arguments().isEmpty()) return false;
    const QDBusArgument array = actions.arguments().constFirst().value<QDBusArgument>();
    int index = -1;
    array.beginArray();
    for (int i = 0; !array.atEnd(); ++i) {
        QString actionName, description, keyBinding;
        array.beginStructure();
        array >> actionName >> description >> keyBinding;
        array.endStructure();
        // The first match wins if a name occurs twice. The loop still reads on, so that endArray
        // is called at the array's end.
        if (actionName == action && index < 0) index = i;
    }
    array.endArray();
    if (index < 0) return false;
    const QDBusMessage done = bus.call(
        QDBusMessage::createMethodCall(object.service, object.path, actionInterface, QStringLiteral("DoAction")) << index,
        QDBus::Block, 1000);
    // Two things must hold: the call was answered, and the element itself reported true.
    return done.type() == QDBusMessage::ReplyMessage && done.arguments().value(0).toBool();
}

// Looks exactly two levels down: the root's children are the programs, and theirs the top-level
// windows. Dialogs nested deeper are not seen.
std::optional<QString> AccessibilityBus::windowNamed(const QString& role) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    if (!bus.isConnected()) return std::nullopt;
    for (const AccessibleObject& application : children(bus, {registryService, rootPath})) {
        for (const AccessibleObject& window : children(bus, application)) {
            if (call(bus, window, QStringLiteral("GetRoleName")).value(0).toString() != role) continue;
            // A window whose name cannot be read is passed over and the search goes on. An empty
            // name still counts as read and is returned.
            if (const std::optional<QString> name = nameIn(bus, window)) return name;
        }
    }
    return std::nullopt;
}

// Same two levels as windowNamed, but returns the element itself and does not need its name.
std::optional<AccessibleObject> AccessibilityBus::window(const QString& role) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    if (!bus.isConnected()) return std::nullopt;
    for (const AccessibleObject& application : children(bus, {registryService, rootPath})) {
        for (const AccessibleObject& window : children(bus, application)) {
            if (call(bus, window, QStringLiteral("GetRoleName")).value(0).toString() == role) return window;
        }
    }
    return std::nullopt;
}

// A failed call gives an empty string, since value(0) of an empty list is an invalid variant.
QString AccessibilityBus::roleName(const AccessibleObject& object) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    return call(bus, object, QStringLiteral("GetRoleName")).value(0).toString();
}

std::optional<QString> AccessibilityBus::name(const AccessibleObject& object) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    return nameIn(bus, object);
}

namespace {

// The general form of nameIn: any property of any interface. An element without the interface
// answers with an error, which becomes nullopt.
std::optional<QVariant> property(QDBusConnection& bus, const AccessibleObject& object, const QString& interface,
                                 const QString& name) {
    const QDBusMessage get = QDBusMessage::createMethodCall(object.service, object.path,
                                                            QStringLiteral("org.freedesktop.DBus.Properties"),
                                                            QStringLiteral("Get"))
                             << interface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// AT-SPI's state numbers, as GetState sets their bits.
int stateNumber(const QString& state) {
    // Only these names are known. An unlisted name gives -1, which stateOf turns into false
    // without asking the bus, so a misspelt state looks like a state that is not set.
    static const std::vector<std::pair<QString, int>> numbers {
        {QStringLiteral("checked"), 4},     {QStringLiteral("focusable"), 11},  {QStringLiteral("focused"), 12},
        {QStringLiteral("selectable"), 22}, {QStringLiteral("selected"), 23},   {QStringLiteral("showing"), 25}};
    for (const auto& [name, number] : numbers) {
        if (name == state) return number;
    }
    return -1;
}

// Fetches the state set afresh on each call, so the answer is the state at this moment. No answer
// counts as not set.
bool stateOf(QDBusConnection& bus, const AccessibleObject& object, int number) {
    if (number < 0) return false;
    const QVariantList answer = call(bus, object, QStringLiteral("GetState"));
    if (answer.isEmpty()) return false;
    // An array of two 32-bit words, the low states first.
    std::vector<uint> words;
    const QVariant first = answer.constFirst();
    // Qt may hand the array over still packed as a QDBusArgument or already unpacked as a list, so
    // both forms are read into the same words.
    if (first.canConvert<QDBusArgument>()) {
        const QDBusArgument array = first.value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            uint word = 0;
            array >> word;
            words.push_back(word);
        }
        array.endArray();
    } else {
        for (const QVariant& word : first.toList()) words.push_back(word.toUInt());
    }
    // The number picks a word and a bit in it: "showing", 25, is word 0 and bit 25, while a state
    // numbered 33 would be word 1 and bit 1. The size check covers a reply with fewer words than
    // expected.
    const size_t word = static_cast<size_t>(number / 32);
    return word < words.size() && (words[word] & (1u << (number % 32))) != 0;
}

}  // namespace

std::optional<QString> AccessibilityBus::description(const AccessibleObject& object) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    const auto found = property(bus, object, accessibleInterface, QStringLiteral("Description"));
    return found ? std::optional<QString>(found->toString()) : std::nullopt;
}

std::vector<AccessibleObject> AccessibilityBus::childrenOf(const AccessibleObject& object) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    return children(bus, object);
}

// False can mean that the state is not set, that its name is unknown or that the element did not
// answer.
bool AccessibilityBus::hasState(const AccessibleObject& object, const QString& state) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    return stateOf(bus, object, stateNumber(state));
}

// The same walk and the same limit of 5000 as find, but it carries on after a match. The result is
// in breadth-first order. Each visited element costs at least two calls, for its state and its
// children.
std::vector<AccessibleObject> AccessibilityBus::withState(const QString& state) {
    std::vector<AccessibleObject> found;
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    if (!bus.isConnected()) return found;
    const int number = stateNumber(state);
    std::vector<AccessibleObject> queue = children(bus, {registryService, rootPath});
    for (size_t next = 0; next < queue.size() && next < 5000; ++next) {
        const AccessibleObject object = queue[next];
        if (stateOf(bus, object, number)) found.push_back(object);
        for (const AccessibleObject& child : children(bus, object)) queue.push_back(child);
    }
    return found;
}

// The property's name goes to the Value interface as given. The variant is converted to double, so
// a value of another numeric type is accepted too.
std::optional<double> AccessibilityBus::value(const AccessibleObject& object, const QString& which) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    const auto found = property(bus, object, QStringLiteral("org.a11y.atspi.Value"), which);
    return found ? std::optional<double>(found->toDouble()) : std::nullopt;
}

// The number is wrapped in a QDBusVariant because Properties.Set expects a variant there. True
// says only that the call was answered without an error; read value() again to see what the
// element now holds.
bool AccessibilityBus::setValue(const AccessibleObject& object, double value) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    const QDBusMessage set = QDBusMessage::createMethodCall(object.service, object.path,
                                                            QStringLiteral("org.freedesktop.DBus.Properties"),
                                                            QStringLiteral("Set"))
                             << QStringLiteral("org.a11y.atspi.Value") << QStringLiteral("CurrentValue")
                             << QVariant::fromValue(QDBusVariant(value));
    return bus.call(set, QDBus::Block, 1000).type() == QDBusMessage::ReplyMessage;
}

std::vector<AccessibleObject> AccessibilityBus::labelledBy(const AccessibleObject& object) {
    std::vector<AccessibleObject> labels;
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    // GetRelationSet answers an array of (relation type, array of (bus name, object path)).
    const QVariantList answer = call(bus, object, QStringLiteral("GetRelationSet"));
    if (answer.isEmpty()) return labels;
    // AT-SPI's number for the labelled-by relation; other relation types in the set are read and
    // left out.
    const uint labelledByRelation = 2;
    const QDBusArgument relations = answer.constFirst().value<QDBusArgument>();
    relations.beginArray();
    while (!relations.atEnd()) {
        uint type = 0;
        relations.beginStructure();
        relations >> type;
        // The inner array is read to its end for every relation, whatever its type. Skipping it
        // would leave the reader inside the structure and the next relation would be read from the
        // wrong place.
        relations.beginArray();
        while (!relations.atEnd()) {
            QString service;
            QDBusObjectPath path;
            relations.beginStructure();
            relations >> service >> path;
            relations.endStructure();
            if (type == labelledByRelation) labels.push_back({service, path.path()});
        }
        relations.endArray();
        relations.endStructure();
    }
    relations.endArray();
    return labels;
}

// Needs both an answer and a true in it: an element can reply and still decline the focus.
bool AccessibilityBus::grabFocus(const AccessibleObject& object) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(object.service, object.path,
                                                                       QStringLiteral("org.a11y.atspi.Component"),
                                                                       QStringLiteral("GrabFocus")),
                                        QDBus::Block, 1000);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

bool AccessibilityBus::registerAsScreenReader() {
    if (!available() || listener_) return available();
    // The types must be registered before the first call that carries them, or Qt cannot marshal
    // them. The list is registered apart from its element because the key set is sent as an array.
    qDBusRegisterMetaType<KeyDefinition>();
    qDBusRegisterMetaType<QList<KeyDefinition>>();
    qDBusRegisterMetaType<EventMode>();
    QDBusConnection bus = QDBusConnection::connectToBus(address_, readerConnection);
    // Answered from a thread of its own, so the registry hears back while the test waits on other things.
    auto* thread = new QThread;
    // Started before the listener is moved in, so its event loop is there to take calls as soon as
    // the object is on the bus.
    thread->start();
    listener_ = std::make_unique<KeystrokeListener>();
    listener_->moveToThread(thread);
    // Has to precede the registration below: the registry is given this path and may call it as
    // soon as it has accepted the listener.
    if (!bus.registerVirtualObject(listenerPath, listener_.get())) {
        why_ = "the keystroke listener could not be put on the accessibility bus";
        return false;
    }
    const EventMode mode {true, false, false};  // as a screen reader asks
    QDBusMessage registration = QDBusMessage::createMethodCall(
        registryService, QStringLiteral("/org/a11y/atspi/registry/deviceeventcontroller"),
        QStringLiteral("org.a11y.atspi.DeviceEventController"), QStringLiteral("RegisterKeystrokeListener"));
    // The empty key list asks for every key. The last mask has one bit for each kind of event, so
    // 1 | 2 = 3 covers both.
    registration << QVariant::fromValue(QDBusObjectPath(listenerPath)) << QVariant::fromValue(QList<KeyDefinition>())
                 << uint(0) << uint(1u | 2u) << QVariant::fromValue(mode);  // no modifiers; presses and releases
    const QDBusMessage registered = bus.call(registration, QDBus::Block, 5000);
    // The registry answers false even for a listener it took: only an error is a refusal.
    if (registered.type() != QDBusMessage::ReplyMessage) {
        why_ = "the registry refused the keystroke listener: " + registered.errorMessage().toStdString();
        return false;
    }
    // A screen reader also listens to what the programs tell: the focus and the selection moving.
    for (const char* event : {"object:state-changed:focused", "object:state-changed:selected", "focus:"}) {
        // Each kind of event is registered by its own call, and the first refusal ends the
        // registration with its reason in why_.
        QDBusMessage listening = QDBusMessage::createMethodCall(registryService, QStringLiteral("/org/a11y/atspi/registry"),
                                                                QStringLiteral("org.a11y.atspi.Registry"),
                                                                QStringLiteral("RegisterEvent"));
        listening << QString::fromLatin1(event);
        const QDBusMessage listened = bus.call(listening, QDBus::Block, 5000);
        if (listened.type() != QDBusMessage::ReplyMessage) {
            why_ = "the registry refused the event listener: " + listened.errorMessage().toStdString();
            return false;
        }
    }
    if (recorder_) return true;
    recorder_ = std::make_unique<StateChangeRecorder>();
    // Moved before the signal is connected, so changes are delivered in the listener's thread and
    // recorded even while the test's own thread is blocked in a call.
    recorder_->moveToThread(thread);
    // The empty service and path match any sender, so changes are heard from every program on the
    // bus, including ones that start later.
    if (!bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                     recorder_.get(), SLOT(stateChanged(QDBusMessage)))) {
        why_ = "the screen reader could not listen to state changes";
        return false;
    }
    // What a screen reader says when it starts, read by toolkits as they start.
    QDBusConnection session = QDBusConnection::connectToBus(sessionAddress(), QStringLiteral("test-a11y-status"));
    // Both properties are attempted even if the first is refused; one failure is enough to make
    // the result false.
    bool said = true;
    for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
        const QDBusMessage set = session.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"))
                << QStringLiteral("org.a11y.Status") << QString::fromLatin1(property)
                << QVariant::fromValue(QDBusVariant(true)),
            QDBus::Block, 5000);
        said = said && set.type() == QDBusMessage::ReplyMessage;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("test-a11y-status"));
    if (!said) why_ = "the launcher did not take the screen reader's status";
    return said;
}

// Listens without registering as a screen reader. The recorder stays in the calling thread, so
// what it hears is taken in only when that thread processes events, as stateChangesHeard does.
// Calling it again keeps the recorder and its history.
bool AccessibilityBus::watchFocus() {
    if (!available()) return false;
    if (recorder_) return true;
    // Heard on this thread, between the test's own steps.
    recorder_ = std::make_unique<StateChangeRecorder>();
    QDBusConnection bus = QDBusConnection::connectToBus(address_, clientConnection);
    return bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                       QStringLiteral("StateChanged"), recorder_.get(), SLOT(stateChanged(QDBusMessage)));
}

// Walks from the newest change back to the latest focus taken, skipping losses. After A true, A
// false, B true it gives B; after a further B false it still gives B, so this is the last element
// to take the focus, not proof that it has it now.
std::optional<AccessibleObject> AccessibilityBus::lastFocused() {
    const std::vector<StateChange> heard = stateChangesHeard();
    for (auto change = heard.rbegin(); change != heard.rend(); ++change) {
        if (change->state == QStringLiteral("focused") && change->value) return change->object;
    }
    return std::nullopt;
}

// Zero until a listener exists. The count only grows, so a test that wants the presses of one step
// compares it before and after.
int AccessibilityBus::keyPressesHeard() const { return listener_ ? listener_->pressesHeard.load() : 0; }

// Processing events first lets a recorder in this thread catch up; for one in the listener's
// thread the lock inside heard() is what matters. Other pending events of the application run here
// as well. The list is never cleared, so it holds everything since the recorder was made.
std::vector<StateChange> AccessibilityBus::stateChangesHeard() const {
    // Events heard on this thread wait until it takes them.
    QCoreApplication::processEvents();
    return recorder_ ? recorder_->heard() : std::vector<StateChange>();
}

}  // namespace lumeret::apptest

#include "AccessibilityBus.moc"
