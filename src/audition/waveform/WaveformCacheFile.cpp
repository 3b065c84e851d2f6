// The cache file format, file names and the read of one entry.

#include "audition/internal/WaveformCacheImpl.h"

#include "audition/internal/DecimalText.h"
#include "audition/internal/PosixFile.h"
#include "platform/NativeError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace lumeret {

namespace {

// The fields sit at offsets 0 magic, 4 version, 8 channels, 12 samples per bin, 16 total frames,
// 24 sample rate, 32 bin count and 36 a zero word. encode, decode and validatedLength all depend
// on these positions.
constexpr size_t headerSize = 40;
// Written low byte first, so the file starts with the readable letters T, W, F, 1.
constexpr uint32_t magic = uint32_t{'T'} | (uint32_t{'W'} << 8) | (uint32_t{'F'} << 16) | (uint32_t{'1'} << 24);

// Shifting out single bytes gives the same file on any host byte order: 0x01020304 is stored as 04
// 03 02 01.
void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void put64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint64_t get64(const uint8_t* p) {
    return uint64_t{get32(p)} | (uint64_t{get32(p + 4)} << 32);
}

// The length a file with this header must have, or nothing when the header is not acceptable.
std::optional<uint64_t> validatedLength(const uint8_t* header, uint32_t version) {
    if (get32(header) != magic || get32(header + 4) != version) {
        return std::nullopt;
    }
    // Read as signed, so a stored value with the top bit set turns negative and is refused below.
    const auto totalFrames = static_cast<int64_t>(get64(header + 16));
    const uint32_t channels = get32(header + 8);
    const uint32_t samplesPerBin = get32(header + 12);
    double sampleRate;
    const uint64_t rateBits = get64(header + 24);
    std::memcpy(&sampleRate, &rateBits, 8);
    const uint32_t binCount = get32(header + 32);
    // The channel bound also keeps the length small: 64 channels of at most 2^32 - 1 bins at 6
    // bytes fit easily in 64 bits.
    if (totalFrames < 0 || channels < 1 || channels > 64) {
        return std::nullopt;
    }
    // Must stay ahead of the division below, which uses samplesPerBin as its divisor.
    if (std::find(PeakPyramid::supportedBaseSamplesPerBin.begin(), PeakPyramid::supportedBaseSamplesPerBin.end(),
                  int64_t{samplesPerBin}) == PeakPyramid::supportedBaseSamplesPerBin.end()) {
        return std::nullopt;
    }
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(sampleRate > 0) || binCount == 0) {
        return std::nullopt;
    }
    int64_t sum = 0;
    // The bin count must equal the frames divided by the bin size, rounded up: 1000 frames at 256
    // give (1000 + 255) / 256 = 4. A frame count so large that the addition overflows is refused.
    if (__builtin_add_overflow(totalFrames, int64_t{samplesPerBin} - 1, &sum) ||
        sum / int64_t{samplesPerBin} != int64_t{binCount}) {
        return std::nullopt;
    }
    // Each bin takes three 16-bit values, 6 bytes per channel: two channels of 4 bins make 40 + 2
    // * 4 * 6 = 88 bytes.
    return headerSize + uint64_t{channels} * binCount * 6;
}

}  // namespace

// Writes only the finest level; decode hands that level back to PeakPyramid. A pyramid without
// levels gives an empty vector, which decode refuses as too short.
std::vector<uint8_t> WaveformCache::encode(const PeakPyramid& pyramid, uint32_t version) {
    if (pyramid.levels().empty()) {
        return {};
    }
    const PeakLevel& base = pyramid.levels().front();
    const auto channels = static_cast<size_t>(std::max<int64_t>(pyramid.channels(), 0));
    const auto count = static_cast<size_t>(std::max<int64_t>(base.count, 0));
    std::vector<uint8_t> out;
    out.reserve(headerSize + channels * count * 6);
    put32(out, magic);
    put32(out, version);
    put32(out, static_cast<uint32_t>(channels));
    put32(out, static_cast<uint32_t>(base.samplesPerBin));
    put64(out, static_cast<uint64_t>(pyramid.totalFrames()));
    uint64_t rateBits;
    const double rate = pyramid.sampleRate();
    std::memcpy(&rateBits, &rate, 8);
    put64(out, rateBits);
    put32(out, static_cast<uint32_t>(count));
    // Fills the header up to 40 bytes; the reading side does not look at it.
    put32(out, 0);
    const auto putArray = [&](const std::vector<std::vector<int16_t>>& arrays, size_t c) {
        for (size_t i = 0; i < count; ++i) {
            // Values missing from a short array are written as 0, so the data always has the
            // length that the header promises.
            const int16_t value = c < arrays.size() && i < arrays[c].size() ? arrays[c][i] : int16_t{0};
            out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value)));
            out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
        }
    };
    for (size_t c = 0; c < channels; ++c) {
        putArray(base.minima, c);
        putArray(base.maxima, c);
        putArray(base.rms, c);
    }
    return out;
}

// Accepts only bytes whose size matches the header exactly, so a cut-off file and one with extra
// bytes at the end both give null.
SharedPeakPyramid WaveformCache::decode(std::span<const uint8_t> bytes, uint32_t version) {
    if (bytes.size() < headerSize) {
        return nullptr;
    }
    const std::optional<uint64_t> length = validatedLength(bytes.data(), version);
    if (!length || *length != bytes.size()) {
        return nullptr;
    }
    const uint8_t* header = bytes.data();
    const uint32_t channels = get32(header + 8);
    PeakLevel base;
    base.samplesPerBin = get32(header + 12);
    base.count = get32(header + 32);
    const auto count = static_cast<size_t>(base.count);
    // One cursor moves through all arrays, so the reads below must keep encode's order: minima,
    // maxima, RMS, channel by channel.
    const uint8_t* cursor = header + headerSize;
    const auto readArray = [&] {
        std::vector<int16_t> values(count);
        for (size_t i = 0; i < count; ++i, cursor += 2) {
            // The two bytes are joined as unsigned and then read as signed: FE FF becomes 0xFFFE,
            // which is -2.
            values[i] = static_cast<int16_t>(static_cast<uint16_t>(cursor[0] | (cursor[1] << 8)));
        }
        return values;
    };
    for (uint32_t c = 0; c < channels; ++c) {
        base.minima.push_back(readArray());
        base.maxima.push_back(readArray());
        base.rms.push_back(readArray());
    }
    const auto totalFrames = static_cast<int64_t>(get64(header + 16));
    double sampleRate;
    const uint64_t rateBits = get64(header + 24);
    std::memcpy(&sampleRate, &rateBits, 8);
    // The frame count is passed twice because store accepts only complete pyramids: all frames of
    // a stored one are valid.
    return std::make_shared<const PeakPyramid>(std::move(base), channels, sampleRate, totalFrames, totalFrames);
}

// Builds the name from a text such as "/m/a.wav|5000|<modified>|v2|256". When the file, the
// version or the base changes, the name changes too, so an outdated entry is never found again and
// stays until a trim or clear removes it.
QString WaveformCache::Impl::cacheFileName(const std::filesystem::path& url, int64_t baseSamplesPerBin) const {
    struct stat info {};
    if (::stat(url.c_str(), &info) != 0) {
        throw NativeError::fileRead(errno);
    }
    const double modified = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    const std::string identity = url.string() + "|" + std::to_string(static_cast<int64_t>(info.st_size)) + "|" +
                                 decimalText(modified) + "|v" + std::to_string(version) + "|" +
                                 std::to_string(baseSamplesPerBin);
    // The start value, the factor and the order of XOR before multiplication define the name; a
    // change to any of them would leave existing entries unfound.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : identity) {
        // Where char is signed, a byte above 127 would otherwise spread its sign over the upper
        // bits of the hash.
        hash ^= static_cast<uint8_t>(byte);
        hash *= 0x100000001b3ULL;
    }
    // The hex digits are not padded, so a hash with leading zeros gives a shorter name.
    return QString::number(hash, 16) + QStringLiteral(".twf");
}

// Anything that does not fit, from a missing file to a wrong length, gives null, which load treats
// as a miss.
SharedPeakPyramid WaveformCache::Impl::readEntry(const QString& name) {
    const std::filesystem::path path = directory / QFile::encodeName(name).toStdString();
    // Size, header and data are all read through this one descriptor, so a file renamed over the
    // path meanwhile cannot mix its bytes with these.
    ReadOnlyFile file(path);
    if (!file.isOpen()) {
        return nullptr;
    }
    struct stat info {};
    uint8_t header[headerSize];
    if (::fstat(file.fd(), &info) != 0 || readFullyAt(file.fd(), header, headerSize, 0) != int64_t{headerSize}) {
        return nullptr;
    }
    // The header decides how much to read, so a bogus file never costs more than its header.
    const std::optional<uint64_t> length = validatedLength(header, version);
    if (!length || *length != static_cast<uint64_t>(info.st_size)) {
        return nullptr;
    }
    // Reads again from offset 0, since decode expects the header together with the data.
    std::vector<uint8_t> bytes(static_cast<size_t>(*length));
    if (readFullyAt(file.fd(), bytes.data(), static_cast<int64_t>(bytes.size()), 0) != static_cast<int64_t>(bytes.size())) {
        return nullptr;
    }
    SharedPeakPyramid pyramid = WaveformCache::decode(bytes, version);
    if (pyramid) {
        // Trimming orders by modification date, so a read counts as a recent use.
        cacheQueue.async([path] { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); });
    }
    return pyramid;
}

QString WaveformCache::cacheFileName(const std::filesystem::path& url, int64_t baseSamplesPerBin) const {
    return impl_->cacheFileName(url, baseSamplesPerBin);
}

SharedPeakPyramid WaveformCache::readEntry(const QString& name) const {
    return impl_->readEntry(name);
}

}  // namespace lumeret
