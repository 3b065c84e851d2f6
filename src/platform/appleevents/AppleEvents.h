#pragma once

// Apple Events as plain values, and the four platform services an Apple Event spot needs. Linux has no
// Apple Events: its services find no host and refuse every send, so the callers end at "no host".

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace lumeret::AppleEvents {

// An OSType: the first character sits in the most significant byte.
using FourCharCode = uint32_t;

constexpr FourCharCode code(const char (&text)[5]) {
    return (FourCharCode(uint8_t(text[0])) << 24) | (FourCharCode(uint8_t(text[1])) << 16) |
           (FourCharCode(uint8_t(text[2])) << 8) | FourCharCode(uint8_t(text[3]));
}
// The four characters of a code, as written between single quotes.
QString codeText(FourCharCode value);
// Four Latin-1 characters to a code; nothing for any other length.
std::optional<FourCharCode> codeFromText(const QString& text);

inline constexpr FourCharCode typeNull = code("null");
inline constexpr FourCharCode typeRecord = code("reco");
inline constexpr FourCharCode typeLong = code("long");
inline constexpr FourCharCode typeShort = code("shor");
inline constexpr FourCharCode typeText = code("TEXT");
inline constexpr FourCharCode typeAlias = code("alis");
inline constexpr FourCharCode typeFileURL = code("furl");
inline constexpr FourCharCode typeProcessID = code("kpid");
inline constexpr FourCharCode keyErrorNumber = code("errn");

inline constexpr int32_t noErr = 0;
inline constexpr int32_t paramErr = -50;
inline constexpr int32_t fnfErr = -43;
inline constexpr int32_t procNotFound = -600;
inline constexpr int32_t errAETimeout = -1712;
inline constexpr int32_t kAutoGenerateReturnID = -1;
inline constexpr int32_t kAnyTransactionID = 0;
inline constexpr int32_t sendWaitReplyCanInteract = 0x23;

// A descriptor: a type and its bytes, or a record of keyword fields in the order they were set.
struct Descriptor {
    FourCharCode type = typeNull;
    QByteArray bytes;
    std::vector<std::pair<FourCharCode, Descriptor>> fields;

    static Descriptor null() { return {}; }
    static Descriptor withBytes(FourCharCode type, QByteArray bytes) { return {type, std::move(bytes), {}}; }
    static Descriptor record() { return {typeRecord, {}, {}}; }
    // 'long' and 'shor' hold the integer in this machine's byte order, as the platform keeps them.
    static Descriptor longNumber(int32_t value);
    static Descriptor shortNumber(int16_t value);
    static Descriptor processID(int32_t pid);

    // Replaces a field of the same keyword in place, else appends it.
    void set(FourCharCode keyword, Descriptor value);
    const Descriptor* field(FourCharCode keyword) const;
    // The value of a 'long', 'shor' or 'kpid' descriptor read as a 32-bit integer.
    std::optional<int32_t> int32Value() const;

    bool operator==(const Descriptor&) const = default;
};

// One Apple Event with its parameters in the order they were set.
struct Event {
    FourCharCode eventClass = 0;
    FourCharCode eventID = 0;
    Descriptor target;
    int32_t returnID = kAutoGenerateReturnID;
    int32_t transactionID = kAnyTransactionID;
    std::vector<std::pair<FourCharCode, Descriptor>> parameters;

    void setParameter(FourCharCode keyword, Descriptor value);
    const Descriptor* parameter(FourCharCode keyword) const;
};

// A running application as the locator sees it.
struct RunningHost {
    int32_t processID = 0;
    QString bundleIdentifier;
    QString localizedName;
    std::optional<std::filesystem::path> bundleURL;
    // The bundle's "CFBundleShortVersionString", when the bundle and the value could be read.
    std::optional<QString> shortVersion;
};

class HostAppLocator {
public:
    virtual ~HostAppLocator() = default;
    virtual std::vector<RunningHost> running(const QString& bundleIdentifier) = 0;
    virtual bool isActive(const RunningHost& host) = 0;
    virtual void unhide(const RunningHost& host) = 0;
    // Activates with all windows; false when the request was refused.
    virtual bool activate(const RunningHost& host) = 0;
    // Opens the application at its bundle with activation; nothing is reported.
    virtual void open(const std::filesystem::path& bundleURL) = 0;
};

class AutomationPermission {
public:
    virtual ~AutomationPermission() = default;
    // The platform status of the permission to send the event to the target; may block while the
    // user is asked.
    virtual int32_t determine(const Descriptor& target, FourCharCode eventClass, FourCharCode eventID,
                              bool askUserIfNeeded) = 0;
};

class AliasMaker {
public:
    virtual ~AliasMaker() = default;
    // An 'alis' descriptor of the file; nothing when no alias can be made.
    virtual std::optional<Descriptor> alias(const std::filesystem::path& file) = 0;
};

class AppleEventTransport {
public:
    virtual ~AppleEventTransport() = default;
    struct Sent {
        int32_t status = noErr;
        Descriptor reply;
    };
    // Sends and waits for the reply up to `timeoutTicks` sixtieths of a second.
    virtual Sent send(const Event& event, int32_t sendMode, int32_t timeoutTicks) = 0;
};

// The services in use: the platform's own unless a test installed others.
struct Services {
    HostAppLocator* locator = nullptr;
    AutomationPermission* permission = nullptr;
    AliasMaker* aliases = nullptr;
    AppleEventTransport* transport = nullptr;
};
Services services();

// Whether Apple Events can reach a host application here. Never on Linux, whose transport finds no
// host; true only while a test has put another transport in place. Callers that offer or take the
// Apple Events route ask this first and use the scripting interface instead.
bool available();

// Puts other services in place while alive (tests and checks); nests.
class ScopedServices {
public:
    explicit ScopedServices(Services replacement);
    ~ScopedServices();
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

private:
    Services previous_;
};

}  // namespace lumeret::AppleEvents
