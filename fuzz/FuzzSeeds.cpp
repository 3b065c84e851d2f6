// Writes the seed corpus of every fuzz target into <folder>/<target>/, made with the fixture kit and
// the project's own writers, so that no binary seed is kept in the tree.
#include "audition/waveform/PeakPyramidBuilder.h"
#include "audition/waveform/WaveformCache.h"
#include "fixtures/ChunkShapes.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/NestedJson.h"
#include "fixtures/SignalGenerator.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using lumeret::fixtures::SampleFormat;
using lumeret::fixtures::WavBuilder;
namespace fs = std::filesystem;

// Set once by main before the first seed is written; every target folder is made below it.
fs::path root;

// Creates the target's folder when needed and replaces a file of the same name, so running the
// tool again into the same corpus folder renews the seeds instead of adding to them.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path folder = root / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Copies by iterator rather than as a C string, so zero bytes inside the text, such as the padding
// of padded.xml, reach the file.
void seed(const std::string& target, const std::string& name, const std::string& text) {
    seed(target, name, Bytes(text.begin(), text.end()));
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Used both on its own for the iXML target and as the iXML chunk of two WAV files. The escaped
// ampersand in the note gives the reader an entity to resolve, and the track count of 2 agrees
// with the two tracks listed.
const std::string ixmlText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION><SCENE>12A</SCENE>"
    "<TAKE>3</TAKE><NOTE>wind &amp; rain</NOTE><BWF_DESCRIPTION>Door slam</BWF_DESCRIPTION>"
    "<SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>48000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"
    "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI></SPEED>"
    "<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX>"
    "<NAME>Boom</NAME></TRACK><TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX>"
    "<NAME>Lav</NAME></TRACK></TRACK_LIST><USER><CATID>DOORWood</CATID><CATEGORY>DOORS</CATEGORY>"
    "<SUBCATEGORY>WOOD</SUBCATEGORY><SHORTID>DOOR</SHORTID><FXNAME>Slam</FXNAME><DESIGNER>A</DESIGNER></USER></BWFXML>";

// Builds four small files that differ in sample format, header form, container and metadata
// chunks, each paired with the file name it gets in the corpus.
std::vector<std::pair<std::string, Bytes>> wavFiles() {
    const auto tone = lumeret::fixtures::sine(480, 48000, 440.0, 0.5);
    // Both channels carry the same tone; the two entries must agree with the channel count of 2
    // given to each format call below.
    const std::vector<std::vector<double>> signal{tone, tone};
    std::vector<std::pair<std::string, Bytes>> files;
    files.emplace_back("pcm16.wav", WavBuilder().format(SampleFormat::int16, 2, 48000).samples(signal).build());
    files.emplace_back("metadata.wav", WavBuilder()
                                           .format(SampleFormat::int24, 2, 48000)
                                           .samples(signal)
                                           .chunk("bext", lumeret::fixtures::bextChunk("Door slam", "Lumeret", "ref", "2024-01-01",
                                                                                       "12:00:00", 48000))
                                           .chunk("iXML", lumeret::fixtures::ixmlChunk(ixmlText))
                                           .chunk("LIST", lumeret::fixtures::listInfoChunk({{"ICMT", "comment"}}))
                                           .build());
    files.emplace_back("extensible.wav",
                       WavBuilder().format(SampleFormat::float32, 2, 44100).extensible(0x3).samples(signal).build());
    // RF64 is the WAV variant with 64-bit sizes, so even this small file leads readers into their
    // separate path for that container.
    files.emplace_back("rf64.wav", WavBuilder()
                                       .container(lumeret::fixtures::Container::rf64)
                                       .format(SampleFormat::int16, 2, 48000)
                                       .samples(signal)
                                       .chunk("iXML", lumeret::fixtures::ixmlChunk(ixmlText))
                                       .build());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    root = argv[1];
    for (const auto& [name, bytes] : wavFiles()) {
        // These five targets each take a whole audio file, so the four WAV files become twenty
        // seeds.
        for (const char* target : {"fuzz_wav_chunks", "fuzz_poly_wav", "fuzz_wav_metadata", "fuzz_audio_open", "fuzz_audio_header"}) {
            seed(target, name, bytes);
        }
    }
    // Chunk orders and mutations, as the header reader's differential test makes them.
    int shape = 0;
    // The counter runs on from the AIFF shapes to the WAV shapes, so no number is used twice and
    // no shape overwrites another in the shared folder.
    for (const auto& shapes : {lumeret::fixtures::aiffChunkShapes(1, 48), lumeret::fixtures::wavChunkShapes(1, 48)}) {
        for (const auto& made : shapes) seed("fuzz_audio_header", "shape-" + std::to_string(shape++) + made.extension, made.bytes);
    }
    seed("fuzz_ixml", "ixml.xml", ixmlText);
    // Adds eight zero bytes after the closing tag, as a chunk padded beyond its text would have.
    // They are built by count because a string literal would end at the first zero when converted.
    seed("fuzz_ixml", "padded.xml", ixmlText + std::string(8, '\0'));

    seed("fuzz_helper_request", "run.json",
         R"({"type":"run","id":"1","timeout_ms":5000,"commands":[{"command":"GetPTSLVersion","args":{}}]})");
    seed("fuzz_helper_request", "quit.json", R"({"type":"quit","id":"2"})");
    seed("fuzz_wire_protocol", "hello.json", R"({"type":"hello","protocol":1,"host":"fake"})");
    seed("fuzz_wire_protocol", "request.json", R"({"req_id":1,"command_id":2,"session_id":"s","json":"{}"})");
    // The body is itself JSON carried as a string, which is why its quotes are escaped inside the
    // raw literal.
    const std::string response =
        R"({"req_id":1,"status":3,"progress":100,"task_id":"t","version":2,"body":"{\"version\":2}","error_json":"","errors":[]})";
    seed("fuzz_wire_protocol", "response.json", response);
    // The client reads from a socket, so the line needs its newline here; the wire protocol target
    // takes its whole input as one line and gets the same response without it.
    seed("fuzz_scripting_client", "response.txt", response + "\n");
    // Two lines for one request: a response at progress 50 with status 2, then the one at progress
    // 100 with status 3, so the client has to go on reading after the first.
    seed("fuzz_scripting_client", "progress.txt",
         R"({"req_id":1,"status":2,"progress":50,"task_id":"t","body":"","errors":[]})" "\n" + response + "\n");

    // A body string nested far deeper than the wire's own count sees, as a hostile host can send it.
    const std::string deepBody = "{\"session_name\":" + lumeret::fixtures::nestedArrays(100'000, "1") + "}";
    std::string escapedDeepBody;
    // Quotes are the only characters escaped, which is enough because the body holds no
    // backslashes or control characters: {"session_name": becomes {\"session_name\":.
    for (const char c : deepBody) escapedDeepBody += c == '"' ? std::string("\\\"") : std::string(1, c);
    seed("fuzz_scripting_client", "deep-body.txt",
         R"({"req_id":1,"status":3,"progress":100,"task_id":"t","body":")" + escapedDeepBody + R"(","errors":[]})" "\n");
    const std::string separator(50, '-');
    // Wraps a body the way the text output carries it, between two separator lines and beside a
    // header. Unlike on the wire, the body is inserted as a JSON value and not as a string, so it
    // must be valid JSON and needs no escaping.
    const auto output = [&](const std::string& body) {
        return " JSON result:\n" + separator + "\n{\"header\":{\"command\":\"CId_GetSessionName\",\"status\":\"Completed\"},"
               "\"responseBodyJson\":" + body + "}\n" + separator + "\n";
    };
    seed("fuzz_scripting_output", "session-name.txt", output(R"({"session_name":"A","version":3})"));
    // The same deep body unescaped: here its nesting belongs to the outer document, so the first
    // parse meets it.
    seed("fuzz_scripting_output", "deep-body.txt", output(deepBody));
    // The outer object, the body's object and 510 arrays make 512 levels, the same total as
    // limit.json for the preferences.
    seed("fuzz_scripting_output", "limit-body.txt", output("{\"x\":" + lumeret::fixtures::nestedArrays(510) + "}"));

    seed("fuzz_sound_list", "list.json",
         R"({"formatVersion":1,"name":"Doors","items":[{"path":"/sounds/door.wav","addedAt":"2024-01-01T00:00:00Z"}]})");
    // Two JSON objects, one per line: a short header first and the report proper after it.
    seed("fuzz_crash_report", "report.ips",
         "{\"app_name\":\"lumeret\"}\n{\"procName\":\"lumeret\",\"exception\":{\"type\":\"EXC_CRASH\",\"signal\":\"SIGABRT\"}}");
    seed("fuzz_diagnostic_store_files", "incident.json",
         R"({"context":[{"event":"app_launch","sequence":"1","time":"2024-01-01T00:00:00.000Z"}],"report":{"id":"x"}})");
    seed("fuzz_diagnostic_store_files", "index.json",
         R"({"ranges":{"a.jsonl":{"start":"2024-01-01T00:00:00.000Z","end":"2024-01-01T00:01:00.000Z","stream":"activity"}},"gaps":[]})");
    // One file with plain values and the tagged forms for bytes, dates and dictionaries. The date
    // is a leap day with milliseconds, and the nested dictionary has a key that itself begins with
    // a dollar sign, as the tags do.
    seed("fuzz_preferences", "preferences.json",
         "{\n  \"Lumeret.Flag\" : true,\n  \"Lumeret.Scale\" : 2.5,\n  \"Lumeret.Bytes\" : {\"$bytes\" : \"AAE=\"},\n"
         "  \"Lumeret.Date\" : {\"$date\" : \"2024-02-29T23:59:58.123Z\"},\n  \"Lumeret.List\" : [1, \"a\", {\"$dictionary\" : {\"$x\" : 1}}]\n}\n");
    seed("fuzz_preferences", "deep.json", "{\"Lumeret.Deep\":" + lumeret::fixtures::nestedArrays(100'000, "1") + "}");
    // The object and its 511 arrays make 512 levels, while deep.json goes far beyond that.
    seed("fuzz_preferences", "limit.json", "{\"Lumeret.Deep\":" + lumeret::fixtures::nestedArrays(511, "1") + "}");
    // The 15 characters and the appended zero form the 16-byte signature of an SQLite file;
    // nothing follows it. The zero is added by hand because the conversion from the literal drops
    // its terminator.
    seed("fuzz_index_import", "empty.sqlite", std::string("SQLite format 3") + '\0');
    // The title frame is whole, but the artwork frame stops before its ten-byte header is
    // complete, so the reader meets a tag that ends early.
    seed("fuzz_id3_artwork", "tag.id3",
         Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 23, 'T', 'I', 'T', '2', 0, 0, 0, 5, 0, 0, 0, 'D', 'o', 'o', 'r', 'A', 'P', 'I', 'C', 0, 0});
    // Puts a plain word, a word with a leading minus, a quoted phrase and a prefixed term into one
    // query.
    seed("fuzz_search_text", "terms.txt", std::string("door -wood \"slam shut\" cat:DOORS"));

    // The waveform cache target decodes every input as version 1 and as version 2, so each version
    // gets a seed of its own.
    for (uint32_t version : {1u, 2u}) {
        // 128 * 8 is 1024 frames at 128 per bin, which makes the eight bins the loop appends;
        // change these numbers together.
        lumeret::PeakPyramidBuilder builder(2, 48000, 128 * 8, 128);
        for (int bin = 0; bin < 8; ++bin) {
            // One entry for each of the builder's two channels, with different values so that
            // swapped channels would differ.
            const lumeret::PeakPyramidBuilder::BinStats stats[2] = {{-0.5f, 0.5f, 0.3f}, {-0.25f, 0.75f, 0.4f}};
            builder.appendBin(stats);
        }
        seed("fuzz_waveform_cache", "v" + std::to_string(version) + ".twf", lumeret::WaveformCache::encode(*builder.snapshot(), version));
    }
    return 0;
}
