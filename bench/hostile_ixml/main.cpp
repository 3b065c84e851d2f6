// Hostile iXML benchmark: the time to read a WAV whose iXML chunk holds one element with many
// attributes (the catalogue's metadata reader) and to judge the same chunk for a transfer. Both must stay
// in milliseconds whatever the count. Prints one JSON object.
//   bench_hostile_ixml [--attributes 280000]
#include "catalogue/metadata/WAVMetadataReader.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// RIFF numbers are little-endian, lowest byte first: 48000 (0xBB80) becomes 80 BB 00 00.
void putU32(std::string& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes += char(uint8_t(value >> (8 * i)));
}

// `id` must have four characters. The size field holds the body's own length; the pad byte after
// an odd body is not counted, so a 5-byte body says 5 and takes 14 bytes with its header.
std::string chunk(const char* id, const std::string& body) {
    std::string out(id, 4);
    putU32(out, uint32_t(body.size()));
    out += body;
    if (body.size() % 2) out += '\0';
    return out;
}

// Rounded to three decimals for the output: 1.23456 becomes 1.235.
double msSince(Clock::time_point start) {
    return std::round(std::chrono::duration<double, std::milli>(Clock::now() - start).count() * 1000.0) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    int attributes = 280'000;
    // Stops one short of the end so that argv[i + 1] exists; other arguments are passed over.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--attributes") == 0) attributes = std::stoi(argv[i + 1]);
    }
    std::string xml = "<BWFXML><USER><FXNAME";
    // The names a0, a1 and so on are all different, because XML forbids repeating an attribute
    // within one element.
    for (int i = 0; i < attributes; ++i) xml += " a" + std::to_string(i) + "=\"0\"";
    xml += ">x</FXNAME></USER></BWFXML>";

    std::string fmt;
    // The 16-byte PCM format: tag 1, one channel, 48000 Hz, 96000 bytes per second (48000 × 2), 2
    // bytes per frame, 16 bits. The four data bytes below are thus two frames.
    fmt += char(1), fmt += char(0), fmt += char(1), fmt += char(0);
    putU32(fmt, 48000);
    putU32(fmt, 96000);
    fmt += char(2), fmt += char(0), fmt += char(16), fmt += char(0);
    std::string body = "WAVE" + chunk("fmt ", fmt) + chunk("data", std::string(4, '\0')) + chunk("iXML", xml);
    std::string file = "RIFF";
    // Counts "WAVE" and the chunks, but not the eight bytes of "RIFF" and this field.
    putU32(file, uint32_t(body.size()));
    file += body;

    const auto path = std::filesystem::temp_directory_path() / ("lumeret-bench-ixml-" + std::to_string(::getpid()) + ".wav");
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the first reading.
    std::ofstream(path, std::ios::binary) << file;

    auto start = Clock::now();
    const auto metadata = lumeret::WAVMetadataReader::read(path);
    const double readMs = msSince(start);
    start = Clock::now();
    const auto issues = lumeret::MetadataWAVConformer::metadataIssues(path);
    const double issuesMs = msSince(start);
    std::filesystem::remove(path);

    // The last two fields give the outcome beside the times: whether an FXNAME value was found,
    // and how many issues were reported.
    nlohmann::ordered_json result{{"benchmark", "hostile_ixml"},
                                  {"attributes", attributes},
                                  {"chunk_bytes", xml.size()},
                                  {"metadata_read_ms", readMs},
                                  {"metadata_issues_ms", issuesMs},
                                  {"fx_name_read", metadata.metadata.fxName.has_value()},
                                  {"issues", issues.size()}};
    std::cout << result.dump() << std::endl;
    return 0;
}
