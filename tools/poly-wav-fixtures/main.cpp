// Writes the multichannel 24-bit WAV corpus that the real poly render check reads from
// LUMERET_ISSUE12_FIXTURES: a five-channel and a six-channel recording-like file, plus the entries the
// check must pass over (a stereo file, a file that is no WAV, a hidden file, a text file).
// Usage: poly-wav-fixtures <folder>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void putU16(std::string& out, uint16_t value) {
    out.push_back(char(value & 0xFF));
    out.push_back(char(value >> 8));
}

void putU32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xFF));
}

void putChunk(std::string& out, const char* id, const std::string& payload) {
    out.append(id, 4);
    putU32(out, uint32_t(payload.size()));
    out += payload;
    if (payload.size() % 2 != 0) out.push_back('\0');
}

// Each channel its own tone and level, with a little noise, so a swapped or shifted channel and an
// off-by-one frame never compare equal; the first frames reach both ends of the 24-bit range.
std::string samples(int channels, uint32_t rate, uint32_t frames) {
    std::string data;
    data.reserve(size_t(frames) * size_t(channels) * 3);
    uint32_t noise = 0x2545F491u;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            noise = noise * 1664525u + 1013904223u;
            int32_t code;
            if (frame == 0) {
                code = channel % 2 == 0 ? 8388607 : -8388608;
            } else {
                const double tone = std::sin(2.0 * M_PI * (110.0 * (channel + 1)) * frame / rate);
                const double level = 0.9 / (channel + 1);
                code = int32_t(std::lround(tone * level * 8388607.0)) + int32_t(noise >> 24) - 128;
                code = code > 8388607 ? 8388607 : (code < -8388608 ? -8388608 : code);
            }
            const uint32_t bits = uint32_t(code) & 0xFFFFFF;
            data.push_back(char(bits & 0xFF));
            data.push_back(char((bits >> 8) & 0xFF));
            data.push_back(char((bits >> 16) & 0xFF));
        }
    }
    return data;
}

// A PCM WAV: plain "fmt " of 16 bytes, or WAVE_FORMAT_EXTENSIBLE with a channel mask; with a "bext".
std::string wav(int channels, uint32_t rate, uint32_t frames, bool extensible, uint32_t mask) {
    const uint16_t blockAlign = uint16_t(channels * 3);
    std::string format;
    putU16(format, extensible ? 0xFFFE : 1);
    putU16(format, uint16_t(channels));
    putU32(format, rate);
    putU32(format, rate * blockAlign);
    putU16(format, blockAlign);
    putU16(format, 24);
    if (extensible) {
        putU16(format, 22);
        putU16(format, 24);
        putU32(format, mask);
        // The PCM sub-format GUID.
        const unsigned char pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        format.append(reinterpret_cast<const char*>(pcm), sizeof pcm);
    }
    std::string bext(602, '\0');
    std::memcpy(&bext[0], "Poly fixture", 12);
    std::string body = "WAVE";
    putChunk(body, "fmt ", format);
    putChunk(body, "bext", bext);
    putChunk(body, "data", samples(channels, rate, frames));
    std::string file = "RIFF";
    putU32(file, uint32_t(body.size()));
    return file + body;
}

bool write(const std::string& folder, const char* name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "poly-wav-fixtures: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: poly-wav-fixtures <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "poly-wav-fixtures: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    const bool ok = write(folder, "A Stereo Mix.wav", wav(2, 48000, 4800, false, 0)) &&
                    write(folder, "B Not Audio.WAV", "RIFF, but not a WAVE file") &&
                    write(folder, ".Hidden Six.wav", wav(6, 48000, 4800, true, 0x3F)) &&
                    write(folder, "Notes.txt", "fixture corpus\n") &&
                    write(folder, "Scene 2 Five Channel.WAV", wav(5, 48000, 12000, false, 0)) &&
                    write(folder, "Scene 10 Five Channel.wav", wav(5, 48000, 12000, false, 0)) &&
                    write(folder, "Scene 12 Six Channel.wav", wav(6, 96000, 24000, true, 0x3F));
    return ok ? 0 : 1;
}
