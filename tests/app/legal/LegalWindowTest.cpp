// The legal texts: splitting the bilingual files, the read-only and consent windows, and the probe.
#include "app/legal/EULAConsent.h"
#include "fixtures/Snapshots.h"
#include "app/legal/LegalWindowController.h"
#include "app/MainWindowShell.h"
#include "../AppTestSupport.h"
#include "fixtures/TempDir.h"
#include "platform/BundleInfo.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// Checks how a bilingual legal text is cut into a Spanish and an English part, and how the windows
// that show the parts behave. The first tests call the splitter on literals and on the shipped
// files. The fixture tests then drive real windows with a scripted alert presenter in place, and
// two of them point the main bundle at a temporary folder whose texts they write or leave out. The
// last test runs the layout check in the program itself. Layout results arrive through the event
// loop, so the tests pump events before they rely on them.
const QString es = QStringLiteral("ESPAÑOL");
const QString en = QStringLiteral("ENGLISH");
const QString footer = QStringLiteral("Responsable / Licensor:");

TEST(LegalTexts, SplittingAtTheMarkerLines) {
    struct Case {
        const char* name;
        QString text;
        // An empty value means that the splitter must refuse the whole text, not return one
        // language alone.
        std::optional<LegalLanguages> expected;
    };
    // In the plain row " Hola " loses its outer spaces, and the footer, without its final newline,
    // follows each language after a blank line. The next row differs in that nothing stands before
    // the Spanish marker, and that alone must make the split fail.
    const Case cases[] = {
        {"plain", "head\nESPAÑOL\n Hola \nENGLISH\nHello\nResponsable / Licensor: Someone\n",
         LegalLanguages {"Hola\n\nResponsable / Licensor: Someone", "Hello\n\nResponsable / Licensor: Someone"}},
        {"marker on the first line", "ESPAÑOL\nHola\nENGLISH\nHello\nResponsable / Licensor: X", std::nullopt},
        {"footer marker inside the English text: the last one is the footer",
         "x\nESPAÑOL\nHola\nENGLISH\nHello\nResponsable / Licensor: quoted\nmore\nResponsable / Licensor: X",
         LegalLanguages {"Hola\n\nResponsable / Licensor: X",
                         "Hello\nResponsable / Licensor: quoted\nmore\n\nResponsable / Licensor: X"}},
        {"English before Spanish", "x\nENGLISH\nHello\nESPAÑOL\nHola\nResponsable / Licensor: X", std::nullopt},
        {"no footer", "x\nESPAÑOL\nHola\nENGLISH\nHello\n", std::nullopt},
        {"marker not alone on its line", "x\nESPAÑOL:\nHola\nENGLISH\nHello\nResponsable / Licensor: X", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EULAConsent::languageTexts(c.text, es, en, footer), c.expected) << c.name;
    }
}

TEST(LegalTexts, ShippedTextsLoadAndBothTabsEndWithTheFooter) {
    const auto content = EULAConsent::loadContent();
    ASSERT_TRUE(content);
    const LegalLanguages tabs = EULAConsent::tabTexts(*content);
    // A tab holds the EULA and then the privacy policy, whose heading has two empty lines before
    // it and one after.
    EXPECT_TRUE(tabs.spanish.contains("\n\n\nPOLÍTICA DE PRIVACIDAD\n\n"));
    EXPECT_TRUE(tabs.english.contains("\n\n\nPRIVACY POLICY\n\n"));
    // section with -1 takes what follows the last blank line of the English text, its footer. The
    // Spanish text must end with the same block, because both languages share it.
    EXPECT_TRUE(content->eula.spanish.endsWith(content->eula.english.section("\n\n", -1)));
    EXPECT_TRUE(content->privacy.english.contains("\n\nResponsable / Controller:"));
}

class LegalWindowTest : public ::testing::Test {
protected:
    // The presenter is shared by pointer, and gtest builds a new fixture for each test, so every
    // test starts with an empty list of alerts.
    LegalWindowTest() { AlertPresenter::setShared(&alerts); }
    ~LegalWindowTest() override {
        // This body runs before the member alerts is destroyed, so the shared pointer does not
        // outlive its object.
        AlertPresenter::setShared(nullptr);
        // Clearing the bundle here also covers a test that left early through a failed ASSERT.
        BundleInfo::setMainForTesting(std::nullopt);
    }
    ScriptedAlertPresenter alerts;
};

TEST_F(LegalWindowTest, ReadOnlyWindowsAreIndependentAndOnlyClose) {
    LegalWindowController* first = EULAConsent::showReadOnly();
    LegalWindowController* second = EULAConsent::showReadOnly();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(EULAConsent::readOnlyWindows().size(), 2);
    EXPECT_EQ(first->windowTitle(), "Lumeret — Acuerdo y privacidad / Agreement and Privacy");
    EXPECT_EQ(first->size(), QSize(720, 650));
    EXPECT_EQ(first->tabs()->tabText(0), "ES");
    EXPECT_EQ(first->tabs()->tabText(1), "ENG");
    // The consent buttons exist in a read-only window too, but stay hidden.
    EXPECT_FALSE(first->markReadButton()->isVisible());
    EXPECT_FALSE(first->acceptButton()->isVisible());
    apptest::pumpUntil([&] { return first->layoutReady().contains("es"); }, 3000);
    EXPECT_EQ(first->quitButton()->text(), "Cerrar");
    // Scrolling to the end is what makes a text eligible in consent mode; in this mode it must
    // have no such effect.
    first->textView(0)->verticalScrollBar()->setValue(first->textView(0)->verticalScrollBar()->maximum());
    EXPECT_TRUE(first->readEligible().isEmpty());
    first->tabs()->setCurrentIndex(1);
    EXPECT_EQ(first->quitButton()->text(), "Close");

    const QString file = fixtures::snapshotPath(QStringLiteral("app-legal-window.png"));
    Theme::setApplicationAppearance(Appearance::dark);  // as the program starts
    // Back to the first tab and the top, so that the picture does not depend on the steps above.
    first->tabs()->setCurrentIndex(0);
    first->textView(0)->verticalScrollBar()->setValue(0);
    writeWidgetSnapshot(*first, file);
    EXPECT_FALSE(QImage(file).isNull());

    // Escape, pressed in the window, closes it.
    first->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first));
    // The key goes to the native window, not straight to a widget, so it takes the usual route for
    // shortcuts; the window has to be active first.
    QTest::keyClick(first->windowHandle(), Qt::Key_Escape);
    // Delivers pending deferred deletions now, as no event loop is running here to do it. The
    // closed window must not be used through its pointer afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(EULAConsent::readOnlyWindows().size(), 1);
    EXPECT_EQ(EULAConsent::readOnlyWindows().first().data(), second);
    EXPECT_TRUE(second->isVisible());
    second->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(EULAConsent::readOnlyWindows().isEmpty());
    EXPECT_TRUE(alerts.presented().empty());
}

TEST_F(LegalWindowTest, MissingOrBrokenTextsShowTheUnavailableAlert) {
    fixtures::TempDir prefix("lumeret-legal");
    const BundleInfo bundle(QString::fromStdString((prefix / "bin").string()));
    BundleInfo::setMainForTesting(bundle);
    // The first failure case: nothing has been written under the temporary folder yet.
    EXPECT_EQ(EULAConsent::showReadOnly(), nullptr);

    const QString legal = bundle.resourceDirectory() + "/legal/";
    QDir().mkpath(legal);
    for (const char* name : {"EULA.txt", "Privacy.txt"}) {
        QFile file(legal + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The Spanish marker is on the first line, which the splitter refuses. Both footers are
        // present, so the same bytes serve for either file and the footer is not the reason for
        // the failure.
        file.write("ESPAÑOL\nHola\nENGLISH\nHello\nResponsable / Licensor: X\nResponsable / Controller: X\n");
    }
    EXPECT_EQ(EULAConsent::showReadOnly(), nullptr);
    EXPECT_THROW(EULAConsent::runLayoutProbe(), LegalLayoutProbeError);

    // Two alerts for the two calls of showReadOnly; the probe reports by throwing and adds none.
    ASSERT_EQ(alerts.presented().size(), 2u);
    EXPECT_EQ(alerts.presented()[0].request.messageText, "Legal documents unavailable");
    EXPECT_EQ(alerts.presented()[0].request.informativeText,
              "The EULA and Privacy Policy could not be loaded. Reinstall Lumeret before using it.");
    EXPECT_EQ(alerts.presented()[0].request.buttons, QStringList {"Quit"});
    EXPECT_TRUE(EULAConsent::readOnlyWindows().isEmpty());
}

TEST_F(LegalWindowTest, ConsentNeedsTheEndThenMarkThenAccept) {
    // 400 lines do not fit in the view, so the end is out of sight until the test scrolls there.
    const QString longText = QString("Línea de texto.\n").repeated(400);
    LegalWindowController window("t", longText, "Short.", LegalWindowController::Mode::consent);
    window.show();
    ASSERT_TRUE(apptest::pumpUntil([&] { return window.layoutReady().contains("es"); }, 3000));
    EXPECT_EQ(window.quitButton()->text(), "Salir");
    EXPECT_EQ(window.markReadButton()->text(), "Marcar leído");
    EXPECT_FALSE(window.markReadButton()->isEnabled());
    // Calling accept directly, past the disabled button, must not complete the consent either.
    window.accept();
    EXPECT_FALSE(window.completedLanguage());

    QScrollBar* bar = window.textView(0)->verticalScrollBar();
    bar->setValue(bar->maximum());
    EXPECT_TRUE(window.markReadButton()->isEnabled());
    EXPECT_FALSE(window.acceptButton()->isEnabled());
    window.markReadButton()->click();
    EXPECT_FALSE(window.markReadButton()->isEnabled());
    EXPECT_TRUE(window.acceptButton()->isEnabled());

    // A short text is eligible as soon as it is laid out; marks are per language.
    window.tabs()->setCurrentIndex(1);
    ASSERT_TRUE(apptest::pumpUntil([&] { return window.readEligible().contains("en"); }, 3000));
    EXPECT_EQ(window.acceptButton()->text(), "Accept");
    EXPECT_EQ(window.markReadButton()->text(), "Mark as read");
    // The mark given to the Spanish text does not count for the English one.
    EXPECT_FALSE(window.acceptButton()->isEnabled());
    // Return accepts, as the Accept button's key, once accepting is possible.
    window.tabs()->setCurrentIndex(0);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Focus is put on the tabs, away from the buttons, so Return has to reach Accept as the
    // window's default key.
    window.tabs()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(window.completedLanguage(), QString("es"));
    EXPECT_EQ(window.response(), 1);
}

TEST_F(LegalWindowTest, ProbeMeasuresEachTabsOwnText) {
    fixtures::TempDir prefix("lumeret-legal-probe");
    const BundleInfo bundle(QString::fromStdString((prefix / "bin").string()));
    const QString legal = bundle.resourceDirectory() + "/legal/";
    QDir().mkpath(legal);
    // The English text has four times as many lines as the Spanish one, so the two measured
    // heights must differ clearly.
    const QByteArray spanish = QString("Una línea de texto.\n").repeated(100).toUtf8();
    const QByteArray english = QString("A line of English text.\n").repeated(400).toUtf8();
    const auto write = [&](const char* name, const char* footer) {
        QFile file(legal + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The title line keeps the Spanish marker off the first line, where the split would fail.
        file.write("Title\nESPAÑOL\n" + spanish + "ENGLISH\n" + english + footer + " X\n");
    };
    write("EULA.txt", "Responsable / Licensor:");
    write("Privacy.txt", "Responsable / Controller:");
    BundleInfo::setMainForTesting(bundle);
    const QString summary = EULAConsent::runLayoutProbe();
    const QRegularExpressionMatch match = QRegularExpression("^es=(\\d+)pt en=(\\d+)pt$").match(summary);
    ASSERT_TRUE(match.hasMatch()) << summary.toStdString();
    // Each tab joins both files: about 200 Spanish lines against 800 English ones, a ratio near 4.
    // The limit of 3 leaves room for the headings and footers; measuring one text for both tabs
    // would give a ratio near 1.
    EXPECT_GT(match.captured(2).toInt(), 3 * match.captured(1).toInt()) << summary.toStdString();
}

TEST(LegalProbe, DispatchRowPassesOffscreen) {
    fixtures::TempDir home("lumeret-legal-home");
    // Runs as a separate process with a temporary home, so neither the bundle override nor the
    // alert presenter of the fixture plays a part.
    const auto result = apptest::runLumeret({"--verify-eula-layout"}, home.path());
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const QString line = QString::fromUtf8(result.standardOutput).trimmed();
    EXPECT_TRUE(QRegularExpression("^EULA layout ok es=\\d+pt en=\\d+pt$").match(line).hasMatch()) << line.toStdString();
}

}  // namespace
}  // namespace lumeret
