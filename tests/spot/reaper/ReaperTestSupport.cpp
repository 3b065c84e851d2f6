/*
 * Provides the fake REAPER side and the blocking helpers that the service tests share. A Bench
 * owns a temporary folder with a scratch directory inside it, writes small executable launchers
 * there and builds service options that point to them. The launchers hand the generated script to
 * mock.lua, which either runs it against a given state or only tells where its answer belongs. The
 * capture and spot helpers turn the service's callbacks into return values by pumping events.
 */
#include "ReaperTestSupport.h"

#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "support/EventPump.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fstream>

namespace lumeret::reapertest {

std::filesystem::path mockScript() { return sourcePath(std::filesystem::path(__FILE__).parent_path() / "mock.lua"); }

// Makes a path taken from __FILE__ usable from any working directory. With the program at
// /b/tests/t, /b/CMakeCache.txt present and ../src/a.cpp compiled in, the search tries /b/tests,
// stops at /b and returns /src/a.cpp. If no such folder is found, the path is taken relative to
// the current directory.
std::filesystem::path sourcePath(const std::filesystem::path& compiled) {
    if (compiled.is_absolute()) return compiled;
    // Relative to the build folder: the one above this program that holds CMakeCache.txt.
    std::error_code error;
    // If the link can't be read, the path is empty and the loop is skipped.
    for (auto folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        if (std::filesystem::exists(folder / "CMakeCache.txt")) return (folder / compiled).lexically_normal();
        // The parent of the root is the root itself, so the loop would never end without this.
        if (folder == folder.root_path()) break;
    }
    return std::filesystem::absolute(compiled);
}

// Quotes, a backslash, a line feed and a non-ASCII letter in the folder reach the scripts' result paths.
const char* const scratchName = "scratch \"q\" \\ \xC3\xA9\nx";

Bench::Bench() : folder_("reaper-bench") { std::filesystem::create_directory(folder_ / scratchName); }

QString Bench::scratch() const { return QString::fromStdString((folder_ / scratchName).string()); }

namespace {
// Single quotes make the shell take spaces, backslashes and dollar signs literally. The path must
// not contain a single quote itself.
std::string quoted(const std::filesystem::path& path) {
    std::string text(1, '\'');
    text.append(path.string()).push_back('\'');
    return text;
}

void writeExecutable(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // anything can execute it.
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}
}  // namespace

std::filesystem::path Bench::luaLauncher(const MockState& state) {
    // The counter is shared with shellLauncher and goes up with each launcher, so several can
    // exist in one Bench. The call log lies beside the scratch directory and not in it, which
    // keeps it out of scratchFiles().
    const auto stateFile = folder_ / ("state-" + std::to_string(++launchers_) + ".lua");
    std::ofstream(stateFile) << "return { cursor = " << state.cursor << ", tracks = " << state.tracks
                             << ", selected = " << state.selected << ", insert_result = " << state.insertResult
                             << ", log = \"" << (folder_ / "calls.txt").string() << "\" }\n";
    const auto launcher = folder_ / ("reaper-" + std::to_string(launchers_));
    // The script path is the last argument, and with a one-word command it arrives as $1. Because
    // of exec, Lua's exit code is the launcher's own.
    writeExecutable(launcher, "#!/bin/sh\nexec lua5.4 " + quoted(mockScript()) + " run " + quoted(stateFile) + " \"$1\"\n");
    return launcher;
}

std::filesystem::path Bench::shellLauncher(const std::string& body) {
    const auto launcher = folder_ / ("fake-" + std::to_string(++launchers_));
    // RESULT is set before the body runs, so a body can delay its writing and still know the path.
    // Exit code 9 marks a script whose answer path could not be found.
    writeExecutable(launcher, "#!/bin/sh\nRESULT=$(lua5.4 " + quoted(mockScript()) + " result-path \"$1\") || exit 9\n" +
                                  body + "\n");
    return launcher;
}

QStringList Bench::calls() const {
    QFile file(QString::fromStdString((folder_ / "calls.txt").string()));
    // No log file means that no call was made.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Hidden and special files are listed too, so a leftover can't escape the check by its name or
// kind.
QStringList Bench::scratchFiles() const { return QDir(scratch()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

ReaperService::Options Bench::options(const std::filesystem::path& launcher, double timeout) const {
    ReaperService::Options options;
    options.scratchDirectory = scratch();
    options.isRunning = [] { return true; };
    options.launcher = ReaperLauncher(QStringList {QString::fromStdString(launcher.string())});
    options.timeout = timeout;
    return options;
}

ReaperService::CaptureResult capture(ReaperService& service, DiagnosticSpotDestination destination,
                                     const std::optional<QString>& parentID) {
    // Filled by reference from the callback, so the pumping below has to finish before this
    // function returns.
    std::optional<ReaperService::CaptureResult> result;
    service.captureSpotContext(destination, parentID, [&](const ReaperService::CaptureResult& value) { result = value; });
    EXPECT_TRUE(testing::pumpUntil([&] { return result.has_value(); }));
    // If no answer came, the EXPECT above has already failed the test; the null pointer merely
    // gives the caller something to return.
    return result.value_or(ReaperService::CaptureResult {std::exception_ptr()});
}

std::exception_ptr spot(ReaperService& service, const std::filesystem::path& file, const ReaperSpotContext& context,
                        DiagnosticSpotDestination destination) {
    std::optional<std::exception_ptr> result;
    service.spot(file, context, destination, [&](std::exception_ptr error) { result = error; });
    EXPECT_TRUE(testing::pumpUntil([&] { return result.has_value(); }));
    // A null pointer stands for success. It is also returned when the callback never came, but by
    // then the test is marked as failed.
    return result.value_or(nullptr);
}

std::optional<DiagnosticFailure> failureOf(const std::exception_ptr& error) {
    try {
        // A null error isn't thrown and so reaches the failure below, as does an exception of
        // another type. Callers may therefore use this only where a DiagnosticFailure is expected.
        if (error) std::rethrow_exception(error);
    } catch (const DiagnosticFailure& failure) {
        return failure;
    } catch (...) {
    }
    ADD_FAILURE() << "not a DiagnosticFailure";
    return std::nullopt;
}

// Matches the form in which the mock logs a path: /r becomes x2f72.
QString hex(const QByteArray& bytes) { return QStringLiteral("x") + QString::fromLatin1(bytes.toHex()); }

}  // namespace lumeret::reapertest
