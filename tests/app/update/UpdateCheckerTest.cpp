// The update check: its rules as tables, and whole fetches against a loopback server.
#include "app/AppDelegate.h"
#include "app/UpdateCheckError.h"
#include "app/update/UpdateChecker.h"
#include "app/update/UpdatePresenter.h"
#include "../AppTestSupport.h"
#include "diagnostics/DiagnosticFailure.h"
#include "fixtures/NestedJson.h"
#include "fixtures/TempDir.h"
#include "platform/AppInfo.h"
#include "platform/BundleInfo.h"
#include "platform/NativeError.h"
#include "platform/ui/AlertPresenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>

namespace lumeret {
namespace {

// Checks the update code at three levels: static rules on hand-built manifests, whole fetches over
// HTTP to a local server, and what the presenter shows or opens. The rule tests call UpdateChecker
// and ReleaseManifest directly, with no network. The fetch tests script a LoopbackServer, run the
// asynchronous fetch to its end in fetchFrom, and read failures through failureOf. The presenter
// tests add scripted alerts and a list of opened addresses on top of the same server. In each case
// the server's answer, and the alert's button where one matters, must be set before the check
// starts, because both are used while events are pumped.
const QUrl service(QStringLiteral("https://updates.example.com/"));

// Sets no build number and no build address, so a table row that needs them has to add both
// itself.
ReleaseManifest manifest(const QString& version, const QString& url) {
    ReleaseManifest m;
    m.schemaVersion = 1;
    m.app = QStringLiteral("Lumeret");
    m.latestVersion = version;
    m.releaseURL = QUrl(url);
    return m;
}

// The version stays 0.1 and the service host stays the same, so each refused row differs from the
// accepted address in one part: scheme, host, port, user, query, fragment, version or path. The
// upper-case host passes because QUrl lower-cases hosts. The explicit :443 is refused even though
// it is the default port for https.
TEST(UpdateRules, DownloadAddressesMustBeTheExpectedInstallerOnTheServiceHost) {
    struct Case {
        const char* url;
        bool trusted;
    };
    const Case cases[] = {
        {"https://updates.example.com/downloads/lumeret-0.1-universal.dmg", true},
        {"https://UPDATES.example.com/downloads/lumeret-0.1-universal.dmg", true},
        {"http://updates.example.com/downloads/lumeret-0.1-universal.dmg", false},
        {"https://evil.example.com/downloads/lumeret-0.1-universal.dmg", false},
        {"https://updates.example.com:443/downloads/lumeret-0.1-universal.dmg", false},
        {"https://user@updates.example.com/downloads/lumeret-0.1-universal.dmg", false},
        {"https://updates.example.com/downloads/lumeret-0.1-universal.dmg?x=1", false},
        {"https://updates.example.com/downloads/lumeret-0.1-universal.dmg#top", false},
        {"https://updates.example.com/downloads/lumeret-0.2-universal.dmg", false},
        {"https://updates.example.com/downloads%2Flumeret-0.1-universal.dmg", false},
        {"https://updates.example.com/downloads/lumeret-0.1-universal.dmg/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateChecker::isTrusted(manifest("0.1", QString::fromLatin1(c.url)), service), c.trusted) << c.url;
    }
}

TEST(UpdateRules, ManifestFieldsAreCheckedInOrder) {
    const QString good = QStringLiteral("https://updates.example.com/downloads/lumeret-1.4.2-universal.dmg");
    const QString buildURL = QStringLiteral("https://updates.example.com/downloads/lumeret-1.4.2-101-universal.dmg");
    struct Case {
        const char* name;
        // A std::function, because some rows capture buildURL by reference and others capture
        // nothing, and both kinds must fit one array.
        std::function<void(ReleaseManifest&)> edit;
        bool trusted;
    };
    // The first row is the control: the unedited manifest must pass, or the refusals below would
    // prove nothing. A version of thirty nines cannot fit the int64_t parts that versionParts
    // returns. A build number and its address are accepted only as a pair.
    const Case cases[] = {
        {"plain", [](ReleaseManifest&) {}, true},
        {"schema 2", [](ReleaseManifest& m) { m.schemaVersion = 2; }, false},
        {"other app", [](ReleaseManifest& m) { m.app = QStringLiteral("Other app"); }, false},
        {"leading v", [](ReleaseManifest& m) { m.latestVersion = QStringLiteral("v1.4.2"); }, false},
        {"huge version",
         [](ReleaseManifest& m) { m.latestVersion = QString(30, QLatin1Char('9')) + QStringLiteral(".9"); }, false},
        {"five groups", [](ReleaseManifest& m) { m.latestVersion = QStringLiteral("1.4.2.0.1"); }, false},
        {"build without url", [](ReleaseManifest& m) { m.latestBuild = QStringLiteral("101"); }, false},
        {"url without build", [&](ReleaseManifest& m) { m.buildReleaseURL = QUrl(buildURL); }, false},
        {"build and url",
         [&](ReleaseManifest& m) {
             m.latestBuild = QStringLiteral("101");
             m.buildReleaseURL = QUrl(buildURL);
         },
         true},
        {"build url of another build",
         [&](ReleaseManifest& m) {
             // The number is well formed, but the address still names build 101, so the pair
             // disagrees and is refused.
             m.latestBuild = QStringLiteral("102");
             m.buildReleaseURL = QUrl(buildURL);
         },
         false},
        {"build not digits",
         [&](ReleaseManifest& m) {
             m.latestBuild = QStringLiteral("10a");
             m.buildReleaseURL = QUrl(buildURL);
         },
         false},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so one row's edit cannot leak into the next.
        ReleaseManifest m = manifest(QStringLiteral("1.4.2"), good);
        c.edit(m);
        EXPECT_EQ(UpdateChecker::isTrusted(m, service), c.trusted) << c.name;
    }
}

TEST(UpdateRules, VersionsAndBuildsCompare) {
    // Surrounding spaces and a leading v are dropped here, though the manifest table above refuses
    // "v1.4.2" as a published version.
    EXPECT_EQ(UpdateChecker::versionParts(QStringLiteral(" v2.0 ")), (std::vector<int64_t> {2, 0}));
    EXPECT_EQ(UpdateChecker::versionParts(QStringLiteral("1.4.2")), (std::vector<int64_t> {1, 4, 2}));
    // Covers an empty group, a trailing letter, a number too large for int64_t and a non-ASCII
    // digit. The last is an Arabic-Indic three, which is why the text is read as UTF-8 rather than
    // Latin-1.
    for (const char* bad : {"1..2", "1.2a", "", "99999999999999999999999.1", "1.٣"}) {
        EXPECT_FALSE(UpdateChecker::versionParts(QString::fromUtf8(bad))) << bad;
    }
    struct Case {
        const char* candidate;
        const char* installed;
        bool newer;
    };
    // Groups compare as numbers, not text: 0.10 beats 0.1 because 10 > 1, and 1.2.10 beats 1.2.9.
    // A trailing .0 makes no difference in the 1.2 row, and a version that does not parse on
    // either side means "not newer".
    for (const Case& c : {Case {"0.10", "0.1", true}, Case {"1.2.10", "1.2.9", true}, Case {"1.2", "1.2.0", false},
                          Case {"abc", "1.0", false}, Case {"1.0", "abc", false}, Case {"2", "1.9.9", true},
                          Case {"1.9.9", "2", false}}) {
        EXPECT_EQ(UpdateChecker::isNewer(QString::fromLatin1(c.candidate), QString::fromLatin1(c.installed)), c.newer)
            << c.candidate << " vs " << c.installed;
    }
    // A null pointer in the table stands for a build number that is not known.
    const auto build = [](const char* text) -> std::optional<QString> {
        return text ? std::optional(QString::fromLatin1(text)) : std::nullopt;
    };
    // Leading zeros do not count: "0010" is 10 and beats 9, while "007" equals 7. The twelve-digit
    // row needs more than 32 bits. A missing, non-numeric or 21-digit build on the candidate side
    // is never newer, and neither is a candidate when the installed build is missing.
    for (const Case& c : {Case {"12", "9", true}, Case {"0010", "9", true}, Case {"007", "7", false},
                          Case {"100000000000", "99999999999", true}, Case {nullptr, "1", false},
                          Case {"2", nullptr, false}, Case {"123456789012345678901", "1", false},
                          Case {"9", "12", false}, Case {"1a", "0", false}}) {
        EXPECT_EQ(UpdateChecker::isNewerBuild(build(c.candidate), build(c.installed)), c.newer)
            << (c.candidate ? c.candidate : "none") << " vs " << (c.installed ? c.installed : "none");
    }
}

TEST(UpdateRules, ManifestNestingIsBounded) {
    for (const auto& c : fixtures::nestingCases) {
        SCOPED_TRACE(c.depth);
        // The manifest object is the first level.
        const std::string json = R"({"schema_version":1,"app":"Lumeret","latest_version":"1","release_url":"https://a/b","x":)" +
                                 fixtures::nestedArrays(c.depth - 1) + "}";
        // Stays true unless decode throws an UpdateCheckError. An exception of another type leaves
        // the test body and fails the test.
        bool decoded = true;
        try {
            // The required keys are all present and valid and the nested arrays sit under an
            // unknown key, so depth is the one thing that can get this manifest refused.
            ReleaseManifest::decode(QByteArray::fromStdString(json));
        } catch (const UpdateCheckError& error) {
            EXPECT_EQ(error.value, UpdateCheckError::Case::invalidManifest);
            decoded = false;
        }
        EXPECT_EQ(decoded, c.accepted);
    }
}

TEST(UpdateRules, ManifestDecodingNeedsEveryRequiredKeyWithItsType) {
    // Returns whether the text decodes, and also checks that a refusal carries invalidManifest, so
    // a row cannot pass on a different update error.
    const auto decodes = [](const char* json) {
        try {
            ReleaseManifest::decode(QByteArray(json));
            return true;
        } catch (const UpdateCheckError& error) {
            EXPECT_EQ(error.value, UpdateCheckError::Case::invalidManifest);
            return false;
        }
    };
    // An unknown key is ignored. The release address on host "a" is fine here too, because
    // decoding checks shape only; the host is judged by isTrusted.
    EXPECT_TRUE(decodes(R"({"schema_version":1,"app":"Lumeret","latest_version":"1","release_url":"https://a/b","x":3})"));
    EXPECT_FALSE(decodes(R"({"schema_version":"1","app":"Lumeret","latest_version":"1","release_url":"https://a/b"})"));
    EXPECT_FALSE(decodes(R"({"schema_version":1,"latest_version":"1","release_url":"https://a/b"})"));
    // "notes" may be left out, as the first row shows, but when present it must have the right
    // type.
    EXPECT_FALSE(decodes(R"({"schema_version":1,"app":"Lumeret","latest_version":"1","release_url":"https://a/b","notes":4})"));
    EXPECT_FALSE(decodes(R"({"schema_version":1,"app":"Lumeret",)"));
    EXPECT_FALSE(decodes(R"([1])"));
}

// A one-shot HTTP server on 127.0.0.1: answers every request with the scripted bytes (or never).
class LoopbackServer {
public:
    // Port 0 lets the system pick a free port, so tests can run side by side. Everything happens
    // in signal handlers, so the server answers only while the test pumps events.
    LoopbackServer() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                // The socket is also the context object, so the handler goes away with it.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Bytes from all connections gather in one buffer, which is not cleared
                    // between requests; a test that checks the start of it sees the first request.
                    request += socket->readAll();
                    // A request head can arrive in pieces, so nothing is sent before its closing
                    // blank line. A silent server reads the request and leaves the connection open
                    // without a reply.
                    if (!request.contains("\r\n\r\n") || silent) {
                        return;
                    }
                    socket->write(response);
                    // Closes only after the pending bytes are written, so a large body is not cut
                    // off.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())); }
    // Used for release addresses in manifests, which carry no port although url() does: the
    // service and the download have to agree on the host, not on the port.
    QString host() const { return QStringLiteral("127.0.0.1"); }

    // Replaces the scripted reply for later requests. Without a length header the client learns
    // where the body ends only from the connection closing.
    void answer(int status, const QByteArray& body, const QByteArray& extraHeaders = {}, bool withLength = true) {
        response = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: application/json\r\n" +
                   extraHeaders + (withLength ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n" : "") +
                   "Connection: close\r\n\r\n" + body;
    }

    QTcpServer server;
    QByteArray response;
    QByteArray request;
    bool silent = false;
    // Counts accepted connections, so a test can show that a server was never contacted.
    int connections = 0;
};

// The version goes into both the version field and the address, so the two agree. The closing
// brace is added last, so extra can carry further fields; it must start with a comma.
QByteArray manifestJSON(const QString& version, const QString& host, const QByteArray& extra = {}) {
    return QStringLiteral(R"({"schema_version":1,"app":"Lumeret","latest_version":"%1",)"
                          R"("release_url":"https://%2/downloads/lumeret-%1-universal.dmg")")
               .arg(version, host)
               .toUtf8() +
           extra + "}";
}

// Makes the asynchronous fetch look synchronous by pumping events until the callback has stored a
// result. The default timeout of 5 s is shorter than the 15 s pump, so the fetch reports its own
// timeout before the helper gives up.
UpdateChecker::Result fetchFrom(const QUrl& url, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    UpdateChecker::Options options;
    options.serviceURL = url;
    options.version = QStringLiteral("1.4.2");
    options.timeout = timeout;
    std::optional<UpdateChecker::Result> result;
    UpdateChecker::fetch(options, [&](UpdateChecker::Result r) { result = std::move(r); });
    EXPECT_TRUE(apptest::pumpUntil([&] { return result.has_value(); }, 15000));
    // If nothing arrived, a null exception pointer is returned, which failureOf reports as a test
    // failure.
    return result.value_or(UpdateChecker::Result {std::exception_ptr {}});
}

// The failure's reason and its "http_status" field ("" when none).
std::pair<DiagnosticReason, QString> failureOf(const UpdateChecker::Result& result) {
    // Null when the result holds a manifest; the pointer inside is null when fetchFrom got no
    // result. Both mean there is no failure to inspect.
    const auto* error = std::get_if<std::exception_ptr>(&result);
    if (!error || !*error) {
        ADD_FAILURE() << "expected a failure";
        return {DiagnosticReason::unknownReason, {}};
    }
    try {
        // An exception_ptr can be examined only by throwing it again and catching it by type.
        std::rethrow_exception(*error);
    } catch (const DiagnosticFailure& failure) {
        return {failure.reason(), failure.fields.value(QStringLiteral("http_status"))};
    } catch (...) {
        ADD_FAILURE() << "not a DiagnosticFailure: " << describeError(*error).toStdString();
    }
    return {DiagnosticReason::unknownReason, {}};
}

TEST(UpdateFetch, GoodManifestIsReturnedWithTheUserAgent) {
    LoopbackServer server;
    server.answer(200, manifestJSON(QStringLiteral("1.5.0"), server.host(), R"(,"notes":" Faster. ")"));
    const auto result = fetchFrom(server.url());
    ASSERT_TRUE(std::holds_alternative<ReleaseManifest>(result)) << describeError(std::get<std::exception_ptr>(result)).toStdString();
    EXPECT_EQ(std::get<ReleaseManifest>(result).latestVersion, "1.5.0");
    // The file name is resolved against the service address.
    EXPECT_TRUE(server.request.startsWith("GET /latest.json HTTP/1.1\r\n")) << server.request.toStdString();
    // Lower-cased first, so the test does not depend on how the header is capitalised.
    EXPECT_TRUE(server.request.toLower().contains("user-agent: lumeret/1.4.2\r\n"));
}

TEST(UpdateFetch, BodyLimitIsExactlySixtyFourKibibytes) {
    // The limit must hold both when the length is announced and when it can be found only by
    // counting the bytes received.
    for (const bool withLength : {true, false}) {
        LoopbackServer server;
        QByteArray body = manifestJSON(QStringLiteral("1.5.0"), server.host());
        // Spaces after the opening brace are legal JSON, so the padded manifest stays valid and
        // only its size changes. The padding is the limit minus the current size, which brings the
        // body to exactly 65536 bytes.
        body.insert(1, QByteArray(UpdateChecker::maximumBodyBytes - body.size(), ' '));
        ASSERT_EQ(body.size(), 65536);
        server.answer(200, body, {}, withLength);
        EXPECT_TRUE(std::holds_alternative<ReleaseManifest>(fetchFrom(server.url()))) << withLength;

        // One more space makes 65537 bytes. The JSON is still valid, so the refusal comes from
        // size alone, reported as an HTTP failure with status 200.
        body.insert(1, " ");
        server.answer(200, body, {}, withLength);
        EXPECT_EQ(failureOf(fetchFrom(server.url())), std::pair(DiagnosticReason::httpFailure, QStringLiteral("200")))
            << withLength;
    }
}

TEST(UpdateFetch, HugeBodyIsRefusedWithoutReadingItAll) {
    LoopbackServer server;
    // Eight megabytes of spaces with no announced length. It would also fail as JSON, so getting
    // httpFailure rather than invalidManifest shows that the size limit acted before any parsing.
    server.answer(200, QByteArray(8 * 1024 * 1024, ' '), {}, false);
    EXPECT_EQ(failureOf(fetchFrom(server.url())), std::pair(DiagnosticReason::httpFailure, QStringLiteral("200")));
}

TEST(UpdateFetch, RefusedResponses) {
    LoopbackServer other;
    // The redirect target offers a good manifest, so following the redirect would turn the
    // expected failure into a success.
    other.answer(200, manifestJSON(QStringLiteral("9.0"), other.host()));
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QByteArray headers;
        DiagnosticReason reason;
        QString httpStatus;
    };
    LoopbackServer server;
    const Case cases[] = {
        {"not found", 404, "{}", {}, DiagnosticReason::httpFailure, QStringLiteral("404")},
        {"redirect elsewhere", 302, {}, "Location: " + other.url().toEncoded() + "latest.json\r\n",
         DiagnosticReason::httpFailure, QStringLiteral("302")},
        {"malformed", 200, "{\"schema_version\":1,", {}, DiagnosticReason::invalidManifest, {}},
        {"untrusted host", 200, manifestJSON(QStringLiteral("1.5.0"), QStringLiteral("evil.example.com")), {},
         DiagnosticReason::invalidManifest, {}},
        {"bad version", 200, manifestJSON(QStringLiteral("v1.5"), server.host()), {},
         DiagnosticReason::invalidManifest, {}},
    };
    for (const Case& c : cases) {
        // One server serves all the rows, its reply rewritten each time. The last two manifests
        // decode but break the manifest rules, and they end with the same reason as malformed JSON
        // and no HTTP status.
        server.answer(c.status, c.body, c.headers);
        EXPECT_EQ(failureOf(fetchFrom(server.url())), std::pair(c.reason, c.httpStatus)) << c.name;
    }
    EXPECT_EQ(other.connections, 0);
}

TEST(UpdateFetch, SlowServerTimesOut) {
    LoopbackServer server;
    server.silent = true;
    QElapsedTimer timer;
    timer.start();
    const auto result = fetchFrom(server.url(), std::chrono::milliseconds(300));
    // Far above the 300 ms asked for, to allow for a slow machine, yet no more than the default
    // timeout, so an ignored option would be noticed.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(failureOf(result).first, DiagnosticReason::networkTimeout);
}

TEST(UpdateFetch, ClosedPortIsATransportError) {
    QTcpServer closed;
    // Listening and then closing yields a port number that was free a moment ago, so the
    // connection is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    closed.close();
    EXPECT_EQ(failureOf(fetchFrom(url)).first, DiagnosticReason::networkUnavailable);
}

// The presenter's outcomes, with scripted alerts and a recorded browser.
class PresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared presenter is a raw pointer to a fixture member, so TearDown resets it before
        // that member is destroyed.
        AlertPresenter::setShared(&alerts);
        presenter.options.serviceURL = server.url();
        presenter.options.version = QStringLiteral("1.4.2");
        // Build 100 of version 1.4.2 is the installed copy in these tests; a manifest offering
        // 1.4.2 build 101 counts as newer.
        presenter.installedBuild = std::optional<QString>(QStringLiteral("100"));
        // Records the address instead of starting a browser.
        presenter.openURL = [this](const QUrl& url) { opened.push_back(url); };
    }
    void TearDown() override { AlertPresenter::setShared(nullptr); }

    void checkAndWait(bool manually) {
        presenter.check(manually, nullptr);
        EXPECT_TRUE(apptest::pumpUntil([&] { return !presenter.isChecking(); }, 15000));
    }

    // The server and alerts are declared before the presenter, so they are destroyed after it.
    LoopbackServer server;
    ScriptedAlertPresenter alerts;
    UpdatePresenter presenter;
    std::vector<QUrl> opened;
};

TEST_F(PresenterTest, NewerBuildOfTheSameVersionOpensTheBuildDownload) {
    const QString buildURL =
        QStringLiteral("https://127.0.0.1/downloads/lumeret-1.4.2-101-universal.dmg");
    server.answer(200, manifestJSON(QStringLiteral("1.4.2"), server.host(),
                                    (R"(,"latest_build":"101","build_release_url":")" + buildURL +
                                     R"(","notes":"  Fixes.\n")")
                                        .toUtf8()));
    // The scripted answer is the index of the button: 0 is "Download Update" and 1 is "Later". It
    // is queued before the check because the alert is answered during the pump.
    alerts.enqueue(0);
    // An automatic check still shows an alert when there is an update; it stays quiet only about
    // other outcomes.
    checkAndWait(false);
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.presented()[0].request.messageText, "Lumeret 1.4.2 is available");
    EXPECT_EQ(alerts.presented()[0].request.informativeText, "Installed version: 1.4.2\n\nFixes.");
    EXPECT_EQ(alerts.presented()[0].request.buttons, (QStringList {"Download Update", "Later"}));
    // The build's own address is opened, not the release address that the manifest also carries.
    EXPECT_EQ(opened, (std::vector<QUrl> {QUrl(buildURL)}));
}

TEST_F(PresenterTest, UpToDateIsToldOnlyWhenAsked) {
    // The same version with no build number is not newer, even though the installed build is
    // known.
    server.answer(200, manifestJSON(QStringLiteral("1.4.2"), server.host()));
    checkAndWait(false);
    EXPECT_TRUE(alerts.presented().empty());
    checkAndWait(true);
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.presented()[0].request.messageText, "Lumeret is up to date");
    EXPECT_EQ(alerts.presented()[0].request.informativeText, "You already have the latest version (1.4.2).");
    EXPECT_TRUE(opened.empty());
}

TEST_F(PresenterTest, LaterOpensNothingAndASecondCheckWhileOneRunsIsDropped) {
    // 1.4.10 is newer than 1.4.2, since 10 > 2.
    server.answer(200, manifestJSON(QStringLiteral("1.4.10"), server.host()));
    alerts.enqueue(1);
    presenter.check(true, nullptr);
    // No events run between the two calls, so the first check is still under way and this one is
    // dropped, not queued.
    presenter.check(true, nullptr);
    EXPECT_TRUE(apptest::pumpUntil([&] { return !presenter.isChecking(); }, 15000));
    // Gives a stray second alert a chance to appear before the count is taken.
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(server.connections, 1);
    EXPECT_TRUE(opened.empty());
}

TEST_F(PresenterTest, FailureShowsTheSupportPanelOnlyWhenAsked) {
    server.answer(500, "{}");
    checkAndWait(false);
    EXPECT_EQ(presenter.errorPanel(), nullptr);
    checkAndWait(true);
    ASSERT_NE(presenter.errorPanel(), nullptr);
    EXPECT_TRUE(alerts.presented().empty());
    EXPECT_TRUE(opened.empty());
}

TEST_F(PresenterTest, WithoutAUsableServiceAddressUpdatesAreNotAvailable) {
    struct Case {
        QByteArray info;  // empty: the build's own bundle values
        QString information;
    };
    const Case cases[] = {
        {R"({"LumeretServiceURL":"ftp://updates.example.com/"})",
         "This copy of Lumeret has no update service configured. The service address \"ftp://updates.example.com/\" "
         "is not a valid web address. Support uploads and update checks are turned off."},
        // No service, as a build has by default: the automatic check at launch contacts nothing.
        {R"({"LumeretServiceURL":""})", "This copy of Lumeret has no update service configured."},
        {{}, "This copy of Lumeret has no update service configured."},
    };
    for (const Case& c : cases) {
        fixtures::TempDir bundle("lumeret-bundle");
        // With no file written, the bundle directory is empty.
        if (!c.info.isEmpty()) {
            QFile file(QString::fromStdString((bundle / "lumeret.bundle.json").string()));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.info);
            file.close();
        }
        // The bundle is replaced before AppInfo is reset, so what is read after the reset comes
        // from the new bundle.
        BundleInfo::setMainForTesting(BundleInfo(QString::fromStdString(bundle.path().string())));
        AppInfo::resetForTesting();
        // Clears the address that SetUp gave, leaving the bundle's setting to decide.
        presenter.options.serviceURL = QUrl();
        // A newer version is on offer, so any contact would show up as a connection or a different
        // alert.
        server.answer(200, manifestJSON(QStringLiteral("9.0"), server.host()));
        // Alerts add up over the rows, so each row compares with the count at its start.
        const std::size_t before = alerts.presented().size();

        presenter.check(false, nullptr);
        // Checked without pumping: the refusal is decided inside check() itself.
        EXPECT_FALSE(presenter.isChecking());
        EXPECT_EQ(alerts.presented().size(), before);
        presenter.check(true, nullptr);
        EXPECT_FALSE(presenter.isChecking());
        ASSERT_EQ(alerts.presented().size(), before + 1);
        EXPECT_EQ(alerts.presented().back().request.messageText, "Updates are not available");
        EXPECT_EQ(alerts.presented().back().request.informativeText, c.information) << c.info.toStdString();
        EXPECT_EQ(server.connections, 0);
    }

    // These settings are global, so they are put back for the tests that follow.
    BundleInfo::setMainForTesting(std::nullopt);
    AppInfo::resetForTesting();
}

}  // namespace
}  // namespace lumeret
