// The real program's command line as a desktop and a terminal give it: the options every Qt program
// takes, what neither Qt nor the program knows, and the help.
#include "AppTestSupport.h"

#include "app/CommandLineDispatch.h"
#include "fixtures/TempDir.h"
#include "fixtures/X11Desktop.h"

#include <QImage>

#include <fstream>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

struct Profile {
    fixtures::TempDir folder {"lumeret-options"};
    std::filesystem::path root = folder / "root";
    std::filesystem::path home = folder / "home";
    std::filesystem::path snapshot = folder / "window.png";

    Profile() {
        for (const char* sub : {"config", "data", "cache"}) std::filesystem::create_directories(home / sub);
    }
    // A start that quits by itself a second after its window shows.
    QMap<QString, QString> environment() const {
        return {{QStringLiteral("LUMERET_TEST_DATA_ROOT"), QString::fromStdString(root.string())},
                {QStringLiteral("LUMERET_UI_SNAPSHOT"), QString::fromStdString(snapshot.string())}};
    }
};

const char* const unknownText = "Start Lumeret without options to open the application, or with one of its check flags "
                                "(lumeret --help lists them). Nothing was run.";

struct Case {
    QStringList arguments;
    const char* refused;  // the argument named as unknown; empty: the program starts
};

void expectOutcome(const Case& c, const QMap<QString, QString>& platform) {
    Profile profile;
    QString styleSheet = QString::fromStdString((profile.folder / "look.qss").string());
    std::ofstream(profile.folder / "look.qss") << "QWidget { color: black; }\n";
    QStringList arguments;
    for (const QString& argument : c.arguments) arguments << QString(argument).replace(QStringLiteral("LOOK"), styleSheet);
    auto environment = profile.environment();
    for (auto it = platform.begin(); it != platform.end(); ++it) environment.insert(it.key(), it.value());

    const auto result = apptest::runLumeret(arguments, profile.home, environment);
    const std::string name = arguments.join(u' ').toStdString();
    if (!*c.refused) {
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.standardError.toStdString();
        EXPECT_FALSE(QImage(QString::fromStdString(profile.snapshot.string())).isNull()) << name;
        return;
    }
    EXPECT_EQ(result.exitCode, 2) << name;
    const QString line = QStringLiteral("lumeret: Unknown option \"") + QLatin1String(c.refused) + QStringLiteral("\". ") +
                         QLatin1String(unknownText);
    EXPECT_TRUE(result.standardError.contains(line.toUtf8())) << name << ": " << result.standardError.toStdString();
    EXPECT_FALSE(std::filesystem::exists(profile.snapshot)) << name;
    EXPECT_FALSE(std::filesystem::exists(profile.root / "Application Support" / "lumeret.sqlite")) << name;
}

// Qt's options, in the spellings Qt reads, start the program; what Qt leaves is refused by name, as
// Qt leaves it: offscreen, the X11 options are no options.
TEST(ProgramOptions, QtsOwnOptionsStartTheProgram) {
    const std::vector<Case> cases {
        {{"-style", "Fusion"}, ""},
        {{"-style=Fusion"}, ""},
        {{"--style", "Fusion"}, ""},
        {{"-reverse"}, ""},
        {{"--reverse"}, ""},
        {{"-stylesheet=LOOK"}, ""},
        {{"-stylesheet", "LOOK"}, ""},
        {{"--platform", "offscreen"}, ""},
        {{"-qwindowgeometry", "900x700+0+0", "-qwindowtitle", "Sounds"}, ""},
        {{"-widgetcount", "-platformtheme", "none"}, ""},
        {{"--frobnicate"}, "--frobnicate"},
        {{"-style", "Fusion", "sounds.wav"}, "sounds.wav"},
        {{"-style"}, "-style"},
        {{"-geometry", "900x700"}, "-geometry"},
        {{"-name", "lumeret"}, "-name"},
    };
    for (const Case& c : cases) expectOutcome(c, {});
}

// On an X server, the X11 options of Qt's X11 platform start the program too.
TEST(ProgramOptions, TheX11OptionsStartTheProgramOnAnXServer) {
    fixtures::X11Desktop desktop("1280x1024");
    if (!desktop.available()) GTEST_SKIP() << "no X server";
    const QString display = QString::fromStdString(desktop.display());
    const std::vector<Case> cases {
        {{"--platform", "xcb"}, ""},
        {{"-platform", "xcb", "-name", "lumeret", "-geometry", "900x700+0+0"}, ""},
        {{"-platform", "xcb", "-title", "Sounds", "-nograb", "-display", display}, ""},
        {{"-platform", "xcb", "-geometry", "900x700", "sounds.wav"}, "sounds.wav"},
        {{"-platform", "xcb", "--frobnicate"}, "--frobnicate"},
    };
    for (const Case& c : cases) expectOutcome(c, {{QStringLiteral("QT_QPA_PLATFORM"), QString()}, {QStringLiteral("DISPLAY"), display}});
}

// The help on standard output, status 0; a help that cannot be written (a full disk, a closed
// output) says so on standard error and fails.
TEST(ProgramOptions, AHelpThatCannotBeWrittenFails) {
    struct Redirection {
        const char* what;
        const char* shell;  // runs the program as "$0" "$@"
        int status;
        const char* error;  // on standard error; empty: nothing there
    };
    const Redirection cases[] = {
        {"a pipe", "exec \"$0\" \"$@\"", 0, ""},
        {"a full disk", "exec \"$0\" \"$@\" >/dev/full", 1, "lumeret: the help could not be written: No space left on device"},
        {"a closed output", "exec \"$0\" \"$@\" >&-", 1, "lumeret: the help could not be written: Bad file descriptor"},
    };
    for (const Redirection& c : cases) {
        Profile profile;
        const auto result = apptest::runLumeret({QStringLiteral("--help")}, profile.home, {},
                                                {QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(c.shell)});
        EXPECT_EQ(result.exitCode, c.status) << c.what << ": " << result.standardError.toStdString();
        if (c.status == 0) {
            EXPECT_EQ(result.standardOutput.toStdString(), CommandLineDispatch::helpText().toStdString()) << c.what;
        }
        if (*c.error) {
            EXPECT_TRUE(result.standardError.contains(c.error)) << c.what << ": " << result.standardError.toStdString();
        } else {
            EXPECT_TRUE(result.standardError.isEmpty()) << c.what << ": " << result.standardError.toStdString();
        }
    }
}

}  // namespace
}  // namespace lumeret
