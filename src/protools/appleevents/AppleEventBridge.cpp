/*
 * Turns plain arguments into a spot Apple Event and reduces the outcome to one status code.
 * Arguments, file and clip name are checked first, then the existing permission without prompting,
 * and only then is the event built and sent through the shared services. A later stage is reached
 * only when the earlier ones reported no error.
 */
#include "protools/appleevents/AppleEventBridge.h"

#include <QStringDecoder>

#include <cstring>
#include <system_error>

namespace lumeret {

namespace {

using namespace AppleEvents;

// Malformed UTF-8 gives no value instead of text with replacement characters, so a damaged path or
// name is refused.
std::optional<QString> utf8Text(const char* text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = decoder.decode(QByteArrayView(text, qsizetype(std::strlen(text))));
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

}  // namespace

Descriptor longNumber(int32_t value) { return Descriptor::longNumber(value); }
Descriptor shortNumber(int16_t value) { return Descriptor::shortNumber(value); }

int32_t LumeretAppleEventAuthorization(int32_t processID, int32_t askUserIfNeeded) {
    if (processID < 1) return paramErr;
    return services().permission->determine(Descriptor::processID(processID), spotEventClass, spotEventID,
                                            askUserIfNeeded != 0);
}

int32_t LumeretAppleEventSpot(const char* path, const char* clipName, int32_t processID, int32_t frames, int32_t flags) {
    // Refusing bit 0x8000 keeps the 16-bit TkOf value below from turning negative; its largest
    // value is 0x7FFF, or 32767.
    if (path == nullptr || clipName == nullptr || processID <= 0 || frames <= 0 || (flags & 0x8000) != 0) return paramErr;
    const auto pathText = utf8Text(path);
    const auto name = utf8Text(clipName);
    if (!pathText || !name || name->isEmpty()) return paramErr;

    const std::filesystem::path file = pathText->toStdString();
    std::error_code error;
    if (pathText->isEmpty() || !std::filesystem::exists(file, error)) return fnfErr;
    const auto alias = services().aliases->alias(file);
    if (!alias || alias->type != typeAlias || alias->bytes.isEmpty()) return fnfErr;

    QByteArray ascii;
    for (const QChar c : *name) {
        // Tested before narrowing to one byte, because a character such as U+0141 would otherwise
        // be cut down to 0x41, a plain "A".
        if (c.unicode() > 0x7F) return paramErr;
        ascii.append(char(c.unicode()));
    }
    if (ascii.isEmpty() || ascii.size() > 255) return paramErr;
    for (const char c : ascii) {
        if (c < 0x20 || c > 0x7E) return paramErr;
    }
    // The name travels as a length byte followed by its characters in a fixed 256-byte buffer,
    // which is why 255 is the limit. "Kick" becomes 4, then the four letters, then 251 zeros.
    QByteArray nameBuffer(256, '\0');
    nameBuffer[0] = char(uint8_t(ascii.size()));
    std::memcpy(nameBuffer.data() + 1, ascii.constData(), size_t(ascii.size()));

    Descriptor region = Descriptor::record();
    region.set(code("Star"), longNumber(0));
    region.set(code("Stop"), longNumber(frames));
    region.set(code("Name"), Descriptor::withBytes(typeText, nameBuffer));
    const Descriptor target = Descriptor::processID(processID);

    if (const int32_t permission = LumeretAppleEventAuthorization(processID, 0); permission != noErr) return permission;

    Event event;
    event.eventClass = spotEventClass;
    event.eventID = spotEventID;
    event.target = target;
    event.returnID = kAutoGenerateReturnID;
    event.transactionID = kAnyTransactionID;
    event.setParameter(code("FILE"), *alias);
    event.setParameter(code("Trak"), shortNumber(-99));
    event.setParameter(code("FFrm"), shortNumber(1));
    event.setParameter(code("TkOf"), shortNumber(int16_t(flags & 0xFFFF)));
    event.setParameter(code("SMSt"), longNumber(0));
    event.setParameter(code("Strm"), shortNumber(1));
    event.setParameter(code("Rgn "), region);

    const auto sent = services().transport->send(event, sendWaitReplyCanInteract, spotEventTimeoutTicks);
    if (sent.status != noErr) return sent.status;
    // A reply without an error number counts as success, and so does one whose number cannot be
    // read as a 32-bit integer.
    const Descriptor* errn = sent.reply.field(keyErrorNumber);
    if (errn == nullptr) return noErr;
    return errn->int32Value().value_or(noErr);
}

}  // namespace lumeret
