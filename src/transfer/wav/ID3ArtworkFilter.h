#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <string>

namespace lumeret {

// Removes the picture frames of an ID3v2 tag and keeps every other byte. Strict: any layout it
// cannot walk safely is refused with a reason.
namespace ID3ArtworkFilter {

class FilterError : public std::exception {
public:
    enum class Kind { malformed };
    explicit FilterError(QString reason) : reason_(std::move(reason)), what_(reason_.toStdString()) {}
    Kind kind() const { return Kind::malformed; }
    const QString& reason() const { return reason_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString reason_;
    std::string what_;
};

// The tag without "PIC"/"APIC" frames, followed by whatever followed the tag; the input itself when
// nothing was removed. Throws FilterError.
QByteArray removingArtwork(const QByteArray& data);

}  // namespace ID3ArtworkFilter

}  // namespace lumeret
