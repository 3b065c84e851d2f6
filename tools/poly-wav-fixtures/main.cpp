// Writes the multichannel 24-bit WAV corpus that the real poly render check reads from
// LUMERET_ISSUE12_FIXTURES: a five-channel and a six-channel recording-like file, plus the entries the
// check must pass over (a stereo file, a file that is no WAV, a hidden file, a text file).
// With --recordings it writes instead the two field recordings the spot contracts read: "polywav.wav"
// (LUMERET_POLYWAV_FIXTURE: six channels with bext, iXML and its track list) and "rate02.wav"
// (LUMERET_RATE02_FIXTURE: a stereo broadcast WAV whose iXML also names its interleave rate).
// Usage: poly-wav-fixtures <folder> | poly-wav-fixtures --recordings <folder>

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

// A recorder's broadcast WAV at 48 kHz, 24-bit plain PCM: bext with a time reference of one hour and a
// coding history, iXML with project, scene, take, speed and one track per channel.
std::string fieldRecording(const std::vector<std::string>& tracks, bool interleaveRate) {
    const int channels = int(tracks.size());
    const uint32_t rate = 48000;
    std::string format;
    putU16(format, 1);
    putU16(format, uint16_t(channels));
    putU32(format, rate);
    putU32(format, rate * uint32_t(channels) * 3);
    putU16(format, uint16_t(channels * 3));
    putU16(format, 24);

    std::string bext(602, '\0');
    std::memcpy(&bext[0], "Harbour scene 12 take 3", 23);
    std::memcpy(&bext[256], "Field recorder", 14);
    std::memcpy(&bext[320], "2024-05-17", 10);
    std::memcpy(&bext[330], "14:02:11", 8);
    const uint32_t oneHour = rate * 3600;
    for (int i = 0; i < 4; ++i) bext[338 + i] = char((oneHour >> (8 * i)) & 0xFF);
    bext[346] = 1;
    bext += "A=PCM,F=48000,W=24,M=" + std::string(channels == 2 ? "stereo" : "poly") + ",T=Field recorder\r\n";

    std::string ixml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><IXML_VERSION>1.61</IXML_VERSION>"
                       "<PROJECT>Harbour</PROJECT><SCENE>12</SCENE><TAKE>3</TAKE><TAPE>Day 2</TAPE>"
                       "<SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE><TIMESTAMP_SAMPLE_RATE>48000"
                       "</TIMESTAMP_SAMPLE_RATE><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
                       "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>172800000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED>"
                       "<TRACK_LIST><TRACK_COUNT>" +
                       std::to_string(channels) + "</TRACK_COUNT>";
    for (int i = 0; i < channels; ++i) {
        const std::string index = std::to_string(i + 1);
        ixml += "<TRACK><CHANNEL_INDEX>" + index + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" + index +
                "</INTERLEAVE_INDEX><NAME>" + tracks[size_t(i)] + "</NAME></TRACK>";
    }
    ixml += "</TRACK_LIST>";
    if (interleaveRate) {
        ixml += "<INTERLEAVE><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>Mix</NAME>"
                "<INTERLEAVE_SAMPLE_RATE>48000</INTERLEAVE_SAMPLE_RATE></INTERLEAVE>";
    }
    ixml += "</BWFXML>\n";

    std::string body = "WAVE";
    putChunk(body, "fmt ", format);
    putChunk(body, "bext", bext);
    putChunk(body, "iXML", ixml);
    // A second and a half: the self-test also renders the range 0.5 to 1.0 s of it.
    putChunk(body, "data", samples(channels, rate, rate * 3 / 2));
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
    const bool recordings = argc == 3 && std::string(argv[1]) == "--recordings";
    if (argc != 2 && !recordings) {
        std::fprintf(stderr, "usage: poly-wav-fixtures <folder> | poly-wav-fixtures --recordings <folder>\n");
        return 2;
    }
    const std::string folder = argv[argc - 1];
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "poly-wav-fixtures: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    if (recordings) {
        const bool written =
            write(folder, "polywav.wav", fieldRecording({"Boom", "Lav 1", "Lav 2", "Lav 3", "Plant L", "Plant R"}, false)) &&
            write(folder, "rate02.wav", fieldRecording({"Boom", "Lav"}, true));
        return written ? 0 : 1;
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
