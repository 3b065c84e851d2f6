// Launch benchmark: the time from the exec of the program to its window shown, and from the last key of
// a word typed into the window at once to its first window and to its count, with catalogues of 10,000
// and 1,000,000 sounds made by the program's own scan of Broadcast WAV files that carry what a library's
// files carry (bext, iXML with UCS fields and track names, LIST/INFO). Prints one JSON object.
//   bench_launch [--sizes 10000,1000000] [--runs 5] [--program PATH]... [--work FOLDER] [--word rain]
//   bench_launch --make-only [--sizes ...] [--work FOLDER]   makes the sounds and catalogues, launches nothing
// Each run starts the program as a user does (no test profile, its standard error read as a terminal
// would read it) under a virtual X display (Xvfb), in a home folder of its own whose catalogue is the
// scanned one, waits for its window, types Ctrl+F, the word and Return with xdotool, waits for the
// count and quits it with Ctrl+Q. The times come from the program itself: its diagnostic events carry
// the monotonic clock, which this program also reads just before the exec; the count is the first
// event after the typed search starts that carries the word's number of sounds. Several programs (say
// a build before and after a change) run in turn, so that they share the machine's load; one unmeasured
// launch of each comes first. The sounds and catalogues are kept in the work folder (by default beside
// this program in the build tree) for the next run: a million sounds take some minutes to make once.
#include "../common/ChildProgram.h"
#include "../common/SearchCatalogue.h"
#include "../common/TimedScan.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace lumeret;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr int filesPerFolder = 1000;
// Distinct files; every sound is a hard link to one of them, so a million sounds cost a million
// names and a few megabytes, and the scan still opens and reads each one's chunks.
constexpr int templateCount = 4096;
// Written into the work folder with what it made; a folder made by another version is made again.
constexpr const char* generatorVersion = "bwf-metadata-2";
constexpr auto launchTimeout = std::chrono::seconds(120);

double msBetween(uint64_t from, uint64_t to) {
    return std::round((static_cast<double>(to) - static_cast<double>(from)) / 1e4) / 100;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The standard output and error of a launched program, read as a terminal reads them: at once, every
// line, into the log and into the run's own text.
class Output {
public:
    explicit Output(const fs::path& log) : log_(log, std::ios::app) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe for the program's output");
        }
        read_ = ends[0];
        write_ = ends[1];
        reader_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(read_, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                std::lock_guard guard(lock_);
                text_.append(buffer, static_cast<size_t>(n));
                log_.write(buffer, n);
            }
        });
    }
    ~Output() {
        closeWriteEnd();
        reader_.join();
        ::close(read_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    int writeEnd() const { return write_; }
    // Once the program has the write end, only the program holds it open.
    void closeWriteEnd() {
        if (write_ >= 0) {
            ::close(write_);
            write_ = -1;
        }
    }
    bool contains(const std::string& needle) {
        std::lock_guard guard(lock_);
        return text_.find(needle) != std::string::npos;
    }
    std::string text() {
        std::lock_guard guard(lock_);
        return text_;
    }
    size_t lines() {
        std::lock_guard guard(lock_);
        return static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n'));
    }

private:
    std::ofstream log_;
    int read_ = -1;
    int write_ = -1;
    std::mutex lock_;
    std::string text_;
    std::thread reader_;
};

// The texts of one sound: the word and nothing of another word, so that the word's number of sounds
// is known (one in eight).
struct Texts {
    std::string description, fxName, category, subcategory, catID, keywords, designer, location, microphone, notes,
        scene, take, title, comment, artist;
    std::vector<std::string> tracks;
};

Texts textsFor(int t) {
    static const char* const categories[][3] = {
        {"RAIN", "GENERAL", "RAINGen"},   {"WIND", "GUST", "WINDGust"},   {"DOORS", "HINGE", "DOORHinge"},
        {"VEHICLES", "CAR", "VEHCar"},    {"METAL", "IMPACT", "METLImpt"}, {"WOOD", "CREAK", "WOODCrk"},
        {"CROWDS", "GENERAL", "CROWDGen"}, {"BIRDS", "SONGBIRD", "BIRDSong"}};
    static const char* const designers[] = {"Ines Alvarez", "Tomas Berg", "Mika Sato", "Ola Nyberg", "Lea Fontaine"};
    static const char* const locations[] = {"Lisbon", "Oslo fjord", "Kyoto", "Valencia", "Tallinn harbour", "Lyon"};
    static const char* const microphones[] = {"MKH 416", "MKH 8040 ORTF", "CMC6 MK4", "MS pair", "DPA 4060"};
    static const char* const tracks[] = {"MID", "SIDE", "LEFT", "RIGHT", "BOOM", "LAV"};
    static const char* const extras[] = {"tin roof", "water drip", "glass clink", "gravel", "low hum", "far traffic"};
    const int w = t % 8;
    const std::string word = bench::words[w];
    const int a = (t / 8) % 16;
    const int n = (t / 128) % 10;
    Texts x;
    x.description = word + " " + bench::adjectives[a] + " " + bench::nouns[n] + " take " + std::to_string(t);
    if (t % 16 == 0) {
        x.description += std::string(", ") + extras[(t / 16) % 6];
    }
    x.category = categories[w][0];
    x.subcategory = categories[w][1];
    x.catID = categories[w][2];
    x.fxName = word + " " + bench::adjectives[(a + 3) % 16] + " " + std::to_string(t % 97);
    x.keywords = word + ", " + bench::adjectives[a] + ", " + bench::nouns[n] + ", field recording";
    x.designer = designers[t % 5];
    x.location = locations[t % 6];
    x.microphone = microphones[t % 5];
    x.notes = "recorded " + std::string(bench::adjectives[(a + 7) % 16]) + ", levels checked";
    x.scene = std::to_string(100 + t / 10);
    x.take = std::to_string(1 + t % 9);
    x.title = x.catID + "_" + x.fxName;
    x.comment = x.description;
    x.artist = x.designer;
    x.tracks = {tracks[t % 3 * 2], tracks[t % 3 * 2 + 1]};
    return x;
}

// Refuses texts that would put a sound under another word than its own.
void checkTexts(int t, const Texts& x) {
    std::string all;
    for (const std::string* part : {&x.description, &x.fxName, &x.category, &x.subcategory, &x.catID, &x.keywords,
                                    &x.designer, &x.location, &x.microphone, &x.notes, &x.scene, &x.take, &x.title,
                                    &x.comment, &x.artist}) {
        all += *part + "\n";
    }
    for (const std::string& track : x.tracks) {
        all += track + "\n";
    }
    std::transform(all.begin(), all.end(), all.begin(), [](unsigned char c) { return std::tolower(c); });
    for (int w = 0; w < 8; ++w) {
        const bool holds = all.find(bench::words[w]) != std::string::npos;
        if (holds != (w == t % 8)) {
            throw std::runtime_error("the texts of sound " + std::to_string(t) + " break the word rule at \"" +
                                     bench::words[w] + "\"");
        }
    }
}

std::string escaped(std::string text) {
    std::string out;
    for (char c : text) {
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    return out;
}

// A Broadcast WAV as a recorder and a library tool leave it: 24-bit stereo, a short tone, bext with a
// description and coding history, iXML with scene, take, track names and UCS fields, LIST/INFO.
std::vector<uint8_t> soundBytes(int t) {
    const Texts x = textsFor(t);
    checkTexts(t, x);
    std::string ixml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>2.10</IXML_VERSION>"
                       "<PROJECT>Field Library</PROJECT><SCENE>" + x.scene + "</SCENE><TAKE>" + x.take + "</TAKE>"
                       "<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT>";
    for (size_t i = 0; i < x.tracks.size(); ++i) {
        const std::string index = std::to_string(i + 1);
        ixml += "<TRACK><CHANNEL_INDEX>" + index + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" + index +
                "</INTERLEAVE_INDEX><NAME>" + x.tracks[i] + "</NAME></TRACK>";
    }
    ixml += "</TRACK_LIST><USER><CATEGORY>" + x.category + "</CATEGORY><SUBCATEGORY>" + x.subcategory +
            "</SUBCATEGORY><CATID>" + x.catID + "</CATID><FXNAME>" + escaped(x.fxName) + "</FXNAME><DESCRIPTION>" +
            escaped(x.description) + "</DESCRIPTION><KEYWORDS>" + escaped(x.keywords) + "</KEYWORDS><DESIGNER>" +
            escaped(x.designer) + "</DESIGNER><LOCATION>" + escaped(x.location) + "</LOCATION><MICROPHONE>" +
            escaped(x.microphone) + "</MICROPHONE><NOTES>" + escaped(x.notes) + "</NOTES></USER></BWFXML>";
    constexpr size_t frames = 480;
    const std::vector<std::vector<double>> samples{fixtures::sine(frames, 48000, 220 + t % 200, 0.3),
                                                   fixtures::sine(frames, 48000, 330 + t % 150, 0.2)};
    return fixtures::WavBuilder()
        .format(fixtures::SampleFormat::int24, 2, 48000)
        .chunk("bext", fixtures::bextChunk(x.description, "Field Library", "FL" + std::to_string(100000 + t),
                                           "2024-05-17", "10:20:30", 48000ull * (t % 3600), 1, {},
                                           "A=PCM,F=48000,W=24,M=stereo,T=field recorder\r\n"))
        .chunk("iXML", fixtures::ixmlChunk(ixml))
        .chunk("LIST", fixtures::listInfoChunk({{"INAM", x.title}, {"ICMT", x.comment}, {"IART", x.artist},
                                                {"ISFT", "Field Library tools"}}))
        .samples(samples)
        .build();
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        throw std::runtime_error("could not write " + path.string());
    }
}

// "rain-17.wav" and so on, a thousand to a folder; one in eight is named after each word, and its
// texts speak of that word.
void writeSounds(const fs::path& templates, const fs::path& folder, int count) {
    const int distinct = std::min(templateCount, (count + 7) / 8 * 8);
    fs::create_directories(templates);
    for (int t = 0; t < distinct; ++t) {
        writeFile(templates / (std::to_string(t) + ".wav"), soundBytes(t));
    }
    for (int i = 0; i < count; ++i) {
        char sub[16];
        std::snprintf(sub, sizeof sub, "%04d", i / filesPerFolder);
        const fs::path dir = folder / sub;
        if (i % filesPerFolder == 0) {
            fs::create_directories(dir);
        }
        const int t = i % distinct;
        const fs::path path = dir / (std::string(bench::words[i % 8]) + "-" + std::to_string(i) + ".wav");
        if (::link((templates / (std::to_string(t) + ".wav")).c_str(), path.c_str()) != 0) {
            writeFile(path, soundBytes(t));  // a file system without hard links, or one at its limit
        }
    }
}

// The catalogue as the program keeps it, made by the program's own scan of the folder.
double scanInto(const fs::path& catalogue, const fs::path& sounds, int count) {
    fs::create_directories(catalogue.parent_path());
    Database database(QString::fromStdString(catalogue.string()));
    const LibraryRoot library =
        LibraryStore(database).addLibrary(QStringLiteral("sounds"), QString::fromStdString(sounds.string()), std::nullopt);
    LibraryIndexer indexer(database);
    return std::round(bench::timedScan(indexer, library, count) * 100) / 100;
}

struct Prepared {
    fs::path home;     // HOME and the XDG folders of the launched program
    fs::path support;  // its folder of the catalogue and the diagnostic store
    int count = 0;
    Json made;
};

Prepared prepare(const fs::path& work, int count) {
    const fs::path base = work / ("launch-" + std::to_string(count));
    Prepared prepared{base / "home", base / "home" / ".local" / "share" / "Lumeret", count, Json::object()};
    const fs::path ready = base / "ready";
    const std::string stamp = std::string(generatorVersion) + " " + std::to_string(count) + "\n";
    if (bench::readText(ready) == stamp) {
        prepared.made["reused"] = true;
        return prepared;
    }
    fs::remove_all(base);
    fs::create_directories(prepared.home);
    const uint64_t start = bench::monotonicNs();
    writeSounds(base / "templates", base / "sounds", count);
    ::sync();
    prepared.made["write_sounds_ms"] = msBetween(start, bench::monotonicNs());
    prepared.made["scan_ms"] = scanInto(prepared.support / "lumeret.sqlite", base / "sounds", count);
    std::error_code error;
    prepared.made["catalogue_bytes"] = static_cast<double>(fs::file_size(prepared.support / "lumeret.sqlite", error));
    std::ofstream(ready) << stamp;
    return prepared;
}

// The trace's milliseconds since "main" for each label, from the lines the program wrote to its
// standard error.
Json traceMarks(const std::string& output) {
    Json marks = Json::object();
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string word;
        double ms = 0;
        std::string label;
        if (fields >> word >> ms >> label && word == "startup" && !marks.contains(label)) {
            marks[label] = ms;
        }
    }
    return marks;
}

struct Launch {
    double window = -1;
    double typed = -1;
    double keyToFirstWindow = -1;
    double keyToCount = -1;
    double count = -1;
    size_t outputLines = 0;
    Json marks;
};

// What the events tell of the typed search: the last key is when the search of the whole word
// starts; its count is the first event after that carrying the word's number of sounds.
struct Reading {
    std::optional<uint64_t> window, key, firstWindow, count;
    std::string lastCount;
};

Reading read(const std::vector<bench::Event>& events, uint64_t typed, const std::string& expected) {
    Reading r;
    for (const bench::Event& event : events) {
        if (event.name == "main_window_ready" && !r.window) {
            r.window = event.uptime;
        }
        if (event.uptime < typed) {
            continue;
        }
        if (event.name == "search_started") {
            r.key = event.uptime;
            r.firstWindow.reset();
            continue;
        }
        if (!r.key) {
            continue;
        }
        if (event.name == "search_preview_ready" && !r.firstWindow) {
            r.firstWindow = event.uptime;
        }
        if ((event.name == "search_waiting" || event.name == "search_completed") && event.count) {
            if (*event.count == expected) {
                r.count = event.uptime;
                if (!r.firstWindow) {
                    r.firstWindow = event.uptime;
                }
                return r;
            }
            if (event.name == "search_completed") {
                r.lastCount = *event.count;
            }
        }
    }
    return r;
}

Launch launchOnce(const std::string& program, const Prepared& prepared, const std::string& display, const std::string& word,
                  const fs::path& log) {
    std::map<std::string, std::string> env = bench::sessionEnvironment(prepared.home, display);
    env["LUMERET_AUDIO_OUTPUT"] = "null";
    const std::map<std::string, std::string> xenv{{"DISPLAY", display}};
    const std::string expected = std::to_string(prepared.count / 8);

    Launch launch;
    Output output(log);
    const uint64_t exec = bench::monotonicNs();
    const pid_t pid = bench::spawn({program}, env, log, -1, output.writeEnd(), true);
    output.closeWriteEnd();
    const auto deadline = std::chrono::steady_clock::now() + launchTimeout;
    if (!bench::awaitWhileRunning(pid, deadline, std::chrono::milliseconds(1),
                                  [&] { return output.contains(" windowShown"); })) {
        bench::killChild(pid);
        throw std::runtime_error(program + " showed no window (see " + log.string() + ")");
    }
    const uint64_t typed = bench::monotonicNs();
    // Ctrl+F puts the typing in the search field; xdotool's type takes the rest of its line.
    bench::waitFor(bench::spawn({"xdotool", "key", "ctrl+f", "type", "--delay", "0", word + "\n"}, xenv, log),
                   std::chrono::seconds(30));
    launch.typed = msBetween(exec, typed);

    // The store writes what it holds every two seconds.
    Reading reading;
    while (std::chrono::steady_clock::now() < deadline && !reading.count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reading = read(bench::eventsSince(prepared.support, exec), typed, expected);
    }
    bench::waitFor(bench::spawn({"xdotool", "key", "ctrl+q"}, xenv, log), std::chrono::seconds(30));
    bench::endChild(pid);
    launch.marks = traceMarks(output.text());
    launch.outputLines = output.lines();
    if (!reading.count) {
        throw std::runtime_error(reading.lastCount.empty()
                                     ? program + " counted no search of the typed word (see " + log.string() + ")"
                                     : "the typed search counted " + reading.lastCount + " sounds, not " + expected +
                                           ": the word did not reach the search field alone, or the catalogue is wrong");
    }
    launch.window = reading.window ? msBetween(exec, *reading.window) : -1;
    launch.keyToFirstWindow = msBetween(*reading.key, *reading.firstWindow);
    launch.keyToCount = msBetween(*reading.key, *reading.count);
    launch.count = msBetween(exec, *reading.count);
    return launch;
}

Json summary(const std::vector<Launch>& launches) {
    std::vector<double> window, typed, firstWindow, keyCount, count;
    Json samples = Json::array();
    for (const Launch& l : launches) {
        window.push_back(l.window);
        typed.push_back(l.typed);
        firstWindow.push_back(l.keyToFirstWindow);
        keyCount.push_back(l.keyToCount);
        count.push_back(l.count);
        samples.push_back({{"exec_to_window_ms", l.window},
                           {"exec_to_typed_ms", l.typed},
                           {"key_to_first_window_ms", l.keyToFirstWindow},
                           {"key_to_count_ms", l.keyToCount},
                           {"exec_to_count_ms", l.count},
                           {"output_lines", l.outputLines},
                           {"trace_ms", l.marks}});
    }
    return {{"exec_to_window_ms", median(window)},
            {"exec_to_typed_ms", median(typed)},
            {"key_to_first_window_ms", median(firstWindow)},
            {"key_to_count_ms", median(keyCount)},
            {"exec_to_count_ms", median(count)},
            {"runs", samples}};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes{10000, 1000000};
    int runs = 5;
    std::vector<std::string> programs;
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    fs::path work = here / "launch-work";
    std::string word = "rain";
    bool makeOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--make-only") {
            makeOnly = true;
            continue;
        }
        if (i + 1 == argc) {
            break;
        }
        if (arg == "--sizes") {
            sizes.clear();
            std::istringstream list(argv[++i]);
            for (std::string part; std::getline(list, part, ',');) {
                sizes.push_back(std::stoi(part));
            }
        } else if (arg == "--runs") {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program") {
            programs.push_back(fs::absolute(argv[++i]).string());
        } else if (arg == "--work") {
            work = fs::absolute(argv[++i]);
        } else if (arg == "--word") {
            word = argv[++i];
        }
    }
    if (programs.empty()) {
        programs.push_back((here / "../../src/app/lumeret").lexically_normal().string());
    }
    if (std::find(std::begin(bench::words), std::end(bench::words), word) == std::end(bench::words)) {
        std::cerr << "launch benchmark: --word must be one of the catalogue's eight words" << std::endl;
        return 2;
    }
    try {
        fs::create_directories(work);
        // This process records nothing of its own anywhere but here; the launched programs are given
        // an environment without it.
        const fs::path own = work / "bench-profile";
        ::setenv("LUMERET_TEST_DATA_ROOT", own.c_str(), 1);
        QCoreApplication app(argc, argv);
        DiagnosticStore diagnostics(own / "Diagnostics-v2");
        const Diagnostics::StoreOverride privateDiagnostics(diagnostics);
        if (makeOnly) {
            Json made = Json::object();
            for (int count : sizes) {
                made[std::to_string(count)] = prepare(work, count).made;
            }
            std::cout << Json{{"benchmark", "launch"}, {"made", made}}.dump() << std::endl;
            return 0;
        }
        const fs::path log = work / "launch.log";
        bench::VirtualDisplay display(work / "xvfb.log");

        Json result;
        result["benchmark"] = "launch";
        result["word"] = word;
        result["runs"] = runs;
        Json bySize = Json::array();
        for (int count : sizes) {
            const Prepared prepared = prepare(work, count);
            std::map<std::string, std::vector<Launch>> launches;
            for (const std::string& program : programs) {
                launchOnce(program, prepared, display.name(), word, log);  // unmeasured: files and pages warm
            }
            for (int run = 0; run < runs; ++run) {
                for (const std::string& program : programs) {
                    launches[program].push_back(launchOnce(program, prepared, display.name(), word, log));
                }
            }
            Json entry;
            entry["sounds"] = count;
            entry["made"] = prepared.made;
            for (const std::string& program : programs) {
                entry["programs"][fs::path(program).filename().string()] = summary(launches[program]);
            }
            bySize.push_back(entry);
        }
        result["sizes"] = bySize;
        std::cout << result.dump() << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "launch benchmark failed: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
