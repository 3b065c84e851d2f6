/*
 * Implements the operations on Apple Event descriptors and keeps the set of services that events
 * go through. The services installed at first find no host and answer procNotFound, though the
 * alias maker does build aliases from file URLs. services() returns a copy of the current set,
 * available() tells whether its transport has been replaced, and ScopedServices swaps in
 * replacements for its lifetime, with one mutex guarding the set throughout.
 */
#include "platform/appleevents/AppleEvents.h"

#include <QUrl>

#include <cstring>
#include <mutex>
#include <system_error>

namespace lumeret::AppleEvents {

QString codeText(FourCharCode value) {
    QString text;
    // The highest byte comes first: 0x61626364 gives "abcd".
    for (int shift = 24; shift >= 0; shift -= 8) text.append(QChar::fromLatin1(char((value >> shift) & 0xFF)));
    return text;
}

std::optional<FourCharCode> codeFromText(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    if (text.size() != 4 || bytes.size() != 4) return std::nullopt;
    FourCharCode value = 0;
    // The reverse of codeText: "abcd" builds up 0x61, 0x6162, 0x616263, 0x61626364. The cast keeps
    // a char above 0x7F from being sign-extended over the bytes already in place.
    for (char c : bytes) value = (value << 8) | uint8_t(c);
    return value;
}

Descriptor Descriptor::longNumber(int32_t value) {
    // The bytes are in the machine's own order, and int32Value() copies them back the same way.
    return withBytes(typeLong, QByteArray(reinterpret_cast<const char*>(&value), sizeof value));
}

Descriptor Descriptor::shortNumber(int16_t value) {
    return withBytes(typeShort, QByteArray(reinterpret_cast<const char*>(&value), sizeof value));
}

Descriptor Descriptor::processID(int32_t pid) {
    return withBytes(typeProcessID, QByteArray(reinterpret_cast<const char*>(&pid), sizeof pid));
}

void Descriptor::set(FourCharCode keyword, Descriptor value) {
    // A keyword already present keeps its position and gets the new value, so set() never adds a
    // duplicate.
    for (auto& [key, existing] : fields) {
        if (key == keyword) {
            existing = std::move(value);
            return;
        }
    }
    fields.emplace_back(keyword, std::move(value));
}

// The result points into fields, so don't hold it across a change to them.
const Descriptor* Descriptor::field(FourCharCode keyword) const {
    for (const auto& [key, value] : fields) {
        if (key == keyword) return &value;
    }
    return nullptr;
}

std::optional<int32_t> Descriptor::int32Value() const {
    if ((type == typeLong || type == typeProcessID) && bytes.size() == 4) {
        int32_t value = 0;
        std::memcpy(&value, bytes.constData(), 4);
        return value;
    }
    // A short is widened with its sign, so -1 stays -1. A size that doesn't match the type gives
    // nullopt rather than a partial read.
    if (type == typeShort && bytes.size() == 2) {
        int16_t value = 0;
        std::memcpy(&value, bytes.constData(), 2);
        return value;
    }
    return std::nullopt;
}

void Event::setParameter(FourCharCode keyword, Descriptor value) {
    // Same rule as Descriptor::set: replace in place, or append when the keyword is new.
    for (auto& [key, existing] : parameters) {
        if (key == keyword) {
            existing = std::move(value);
            return;
        }
    }
    parameters.emplace_back(keyword, std::move(value));
}

const Descriptor* Event::parameter(FourCharCode keyword) const {
    for (const auto& [key, value] : parameters) {
        if (key == keyword) return &value;
    }
    return nullptr;
}

namespace {

// Linux: no host application answers Apple Events.
class NoHostLocator final : public HostAppLocator {
public:
    std::vector<RunningHost> running(const QString&) override { return {}; }
    bool isActive(const RunningHost&) override { return false; }
    void unhide(const RunningHost&) override {}
    bool activate(const RunningHost&) override { return false; }
    void open(const std::filesystem::path&) override {}
};

class NoHostPermission final : public AutomationPermission {
public:
    int32_t determine(const Descriptor&, FourCharCode, FourCharCode, bool) override { return procNotFound; }
};

// The alias carries the file URL; it only has to name the file for the event.
class FileURLAliasMaker final : public AliasMaker {
public:
    std::optional<Descriptor> alias(const std::filesystem::path& file) override {
        std::error_code error;
        // With the error_code overload, a missing or unreadable path gives nullopt instead of an
        // exception.
        if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
        return Descriptor::withBytes(typeAlias, url.toString(QUrl::FullyEncoded).toUtf8());
    }
};

class NoHostTransport final : public AppleEventTransport {
public:
    Sent send(const Event&, int32_t, int32_t) override { return {procNotFound, {}}; }
};

std::mutex servicesLock;

// Has a function of its own so that available() can compare the current transport with this one by
// address.
NoHostTransport& platformTransport() {
    static NoHostTransport transport;
    return transport;
}

// Returns a reference to the shared set, so callers hold servicesLock while they use it.
Services& installed() {
    static NoHostLocator locator;
    static NoHostPermission permission;
    static FileURLAliasMaker aliases;
    static Services current{&locator, &permission, &aliases, &platformTransport()};
    return current;
}

}  // namespace

Services services() {
    std::lock_guard guard(servicesLock);
    return installed();
}

bool available() {
    std::lock_guard guard(servicesLock);
    return installed().transport != &platformTransport();
}

ScopedServices::ScopedServices(Services replacement) {
    std::lock_guard guard(servicesLock);
    previous_ = installed();
    Services& current = installed();
    // A null member keeps the service already in place, so a caller can replace the transport
    // alone.
    if (replacement.locator) current.locator = replacement.locator;
    if (replacement.permission) current.permission = replacement.permission;
    if (replacement.aliases) current.aliases = replacement.aliases;
    if (replacement.transport) current.transport = replacement.transport;
}

ScopedServices::~ScopedServices() {
    std::lock_guard guard(servicesLock);
    // Puts back the whole set as it was at construction, so nested scopes must end in reverse
    // order.
    installed() = previous_;
}

}  // namespace lumeret::AppleEvents
