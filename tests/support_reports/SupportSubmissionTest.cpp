/*
 * Tests how a support report is sent to the service and fetched back, from the JSON payload to the
 * HTTP exchange. The payload, capability and reply rules are first called directly, with no
 * network. The SupportService fixture then runs send and download against a loopback server and an
 * in-memory secret store. An upload posts the archive with the payload and a hash of the
 * capability in headers; a download trades the capability for a grant and uses that to get the
 * archive. Store and service are set through static calls, so each fixture must reset what it set.
 */
#include "LoopbackServer.h"
#include "SupportTestSupport.h"

#include "platform/AppInfo.h"
#include "support/DiagnosticPackage.h"
#include "support/SecretStore.h"
#include "support/SupportSubmission.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using testing::fixedReport;
using testing::LoopbackServer;
using testing::makeSnapshot;
using testing::waitFor;

// Parses what would be sent, so the tests compare values and not the spelling of the JSON. Output
// that is not valid JSON throws here and fails the test.
nlohmann::json payloadJson(const SupportReport& report, const DiagnosticSnapshot* snapshot = nullptr) {
    const QByteArray bytes = SupportSubmission::payload(report, snapshot);
    return nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
}

TEST(SupportPayload, CarriesOnlyAllowListedValues) {
    SupportReport report = fixedReport();
    // Names and values are checked separately. attempt may be a decimal, but count with an
    // exponent is dropped; 40 characters pass and 41 do not; architecture_x shows that a name must
    // match whole.
    report.error.fields = {{QStringLiteral("attempt"), QStringLiteral("1.5")},
                           {QStringLiteral("count"), QStringLiteral("1e5")},
                           {QStringLiteral("operation"), QString(41, u'x')},
                           {QStringLiteral("target"), QString(40, u'x')},
                           {QStringLiteral("outcome"), QStringLiteral("unknown")},
                           {QStringLiteral("architecture"), QStringLiteral("arm64")},
                           {QStringLiteral("architecture_x"), QStringLiteral("arm64")},
                           {QStringLiteral("path"), QStringLiteral("/home/me")}};
    // A bad architecture is sent as unknown, whereas the other bad entries disappear, such as
    // os_build in lower case or a build of 17 digits. The version is missing from this map and is
    // still sent, taken from AppInfo.
    report.environment = {{QStringLiteral("architecture"), QStringLiteral("arm64e")},
                          {QStringLiteral("os_build"), QStringLiteral("23e224")},
                          {QStringLiteral("source_revision"), QStringLiteral("unknown")},
                          {QStringLiteral("build"), QStringLiteral("12345678901234567")},
                          {QStringLiteral("os_version"), QStringLiteral("14.6.1")},
                          {QStringLiteral("home"), QStringLiteral("/home/me")}};
    const auto json = payloadJson(report);
    EXPECT_EQ(json["fields"], (nlohmann::json{{"attempt", "1.5"}, {"target", std::string(40, 'x')}, {"architecture", "arm64"}}));
    EXPECT_EQ(json["environment"], (nlohmann::json{{"version", AppInfo::version().toStdString()},
                                                   {"architecture", "unknown"},
                                                   {"os_version", "14.6.1"}}));
    EXPECT_FALSE(json.contains("history_counts"));
    EXPECT_EQ(json["incident_id"], "6f1c2a4e-8b3d-4e5f-9a1b-2c3d4e5f6a7b");
    EXPECT_EQ(json["issue_code"], "PT-101");
    EXPECT_EQ(json["product"], "Lumeret");
    EXPECT_EQ(json["schema_version"], 1);
    EXPECT_EQ(json.size(), 13u);

    report.environment = {{QStringLiteral("os_build"), QStringLiteral("23E224")},
                          {QStringLiteral("build"), QStringLiteral("1234567890123456")},
                          {QStringLiteral("version"), QStringLiteral("9.9")}};
    auto snapshot = makeSnapshot();
    // Both sides now have a build. The report's value wins over the snapshot's, and the snapshot
    // fills in what the report lacks, here pro_tools_version.
    snapshot->environment.insert(QStringLiteral("build"), QStringLiteral("1"));
    // Zero is a valid count and is sent. 10,000,001 is too large, -1 is negative and made_up is
    // not a known event, so one entry of four remains.
    snapshot->counts = {{QStringLiteral("app_launch"), 0},
                        {QStringLiteral("app_terminate"), 10000001},
                        {QStringLiteral("app_launch_failed"), -1},
                        {QStringLiteral("made_up"), 3}};
    const auto withHistory = payloadJson(report, snapshot.get());
    EXPECT_EQ(withHistory["environment"]["build"], "1234567890123456");
    EXPECT_EQ(withHistory["environment"]["os_build"], "23E224");
    EXPECT_EQ(withHistory["environment"]["pro_tools_version"], "2025.6.0");
    EXPECT_EQ(withHistory["environment"]["version"], AppInfo::version().toStdString());
    EXPECT_EQ(withHistory["history_counts"], (nlohmann::json{{"app_launch", 0}}));
}

TEST(SupportPayload, NativeCodes) {
    SupportReport report = fixedReport();
    // This is 2^53. Below it, in both directions, a double holds each whole number exactly, so a
    // JSON reader that uses doubles does not round the code.
    const int64_t big = int64_t{1} << 53;
    // Evil and Bad are refused, and of the three PTSL entries just the first is sent. Its extended
    // code is out of range and left out, while the main code 3 stays.
    report.error.causes = {{QStringLiteral("Evil"), 1, {}}, {QStringLiteral("Bad"), 2, {}},
                           {QStringLiteral("PTSL"), 3, big}, {QStringLiteral("PTSL"), 4, {}}, {QStringLiteral("PTSL"), 5, {}}};
    EXPECT_EQ(payloadJson(report)["native_codes"], (nlohmann::json::array({{{"domain", "PTSL"}, {"code", 3}}})));
    // A main code out of range costs the whole entry. The SQLite code sits on the lower limit,
    // -(2^53 - 1), and passes.
    report.error.causes = {{QStringLiteral("PTSL"), big, {}}, {QStringLiteral("SQLite"), -(big - 1), int64_t{7}}};
    EXPECT_EQ(payloadJson(report)["native_codes"],
              (nlohmann::json::array({{{"domain", "SQLite"}, {"code", -(big - 1)}, {"extended_code", 7}}})));
}

TEST(SupportPayload, SizeLimit) {
    SupportReport report = fixedReport();
    // Emptied first so that base covers all but the evidence text. Each e then adds one byte and
    // needs no escaping, so limit - base of them fill the payload exactly.
    report.error.evidence.clear();
    const qsizetype base = SupportSubmission::payload(report, nullptr).size();
    report.error.evidence = QString(SupportSubmission::payloadLimit - base, u'e');
    EXPECT_EQ(SupportSubmission::payload(report, nullptr).size(), SupportSubmission::payloadLimit);
    report.error.evidence += u'e';
    EXPECT_THROW(SupportSubmission::payload(report, nullptr), SupportSubmissionFailure);
}

// Puts an in-memory store in place of the shared one. setShared is given the address of a member,
// so TearDown has to clear it before the fixture is destroyed. The identifier first is fixed, so a
// test can write out the key of its entry.
class SupportCapability : public ::testing::Test {
protected:
    void SetUp() override { SecretStore::setShared(&store); }
    void TearDown() override { SecretStore::setShared(nullptr); }
    MemorySecretStore store;
    const QUuid first = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    const QUuid second = QUuid::createUuid();
};

TEST_F(SupportCapability, CreatedOnceAndHashedFromItsBytes) {
    const QString text = SupportSubmission::capability(first);
    // 32 bytes are 256 bits; at 6 bits a character they need 43 characters, with the padding left
    // off and the URL-safe alphabet in use.
    EXPECT_EQ(text.size(), 43);
    EXPECT_FALSE(text.contains(u'=') || text.contains(u'+') || text.contains(u'/'));
    // The second call must read the stored secret instead of making a new one, or the hash sent at
    // upload would not match the capability shown at download.
    EXPECT_EQ(SupportSubmission::capability(first), text);
    EXPECT_NE(SupportSubmission::capability(second), text);
    const auto stored = store.read(SupportSubmission::capabilityService(), QStringLiteral("11111111-2222-4333-8444-555555555555"));
    ASSERT_EQ(stored.status, SecretStore::Status::found);
    ASSERT_EQ(stored.data.size(), 32);
    // The hash covers the 32 raw bytes. Hashing the 43-character text would give another value.
    EXPECT_EQ(SupportSubmission::capabilityHash(first),
              QString::fromLatin1(QCryptographicHash::hash(stored.data, QCryptographicHash::Sha256).toHex()));
}

TEST_F(SupportCapability, MalformedLockedOrAbsentStoresFailWithoutStoring) {
    // One byte short of a valid secret. The loop asks twice because a first failure that replaced
    // the entry would let the second call succeed.
    store.put(SupportSubmission::capabilityService(), first.toString(QUuid::WithoutBraces), QByteArray(31, 'x'));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(SupportSubmission::capability(first), SupportSubmissionFailure);
        EXPECT_THROW(SupportSubmission::capabilityHash(first), SupportSubmissionFailure);
    }
    // A locked store must not lead to a secret that was never saved. The single entry counted
    // afterwards is the malformed one, so nothing was written for second.
    store.setLocked(true);
    EXPECT_THROW(SupportSubmission::capability(second), SupportSubmissionFailure);
    store.setLocked(false);
    EXPECT_EQ(store.count(), 1);
    try {
        SupportSubmission::capability(first);
    } catch (const SupportSubmissionFailure& failure) {
        EXPECT_STREQ(failure.what(), "Could not send the diagnostic. Try again or copy the report for support.");
    }
}

TEST(SupportReplyRules, Tables) {
    const QUrl endpoint(QStringLiteral("https://service.example/api/"));
    // 443 is the default port of https, so this has the endpoint's origin despite the other
    // spelling. The next three differ in host, port and scheme.
    const QUrl same(QStringLiteral("https://service.example:443/api/v2/support/reports"));
    const QUrl other(QStringLiteral("https://evil.example/api/v2/support/reports"));
    const QUrl otherPort(QStringLiteral("https://service.example:8443/x"));
    const QUrl plain(QStringLiteral("http://service.example/x"));
    const QString incident = QStringLiteral("6f1c2a4e-8b3d-4e5f-9a1b-2c3d4e5f6a7b");
    const QByteArray good = R"({"status":"received","incident_id":"6f1c2a4e-8b3d-4e5f-9a1b-2c3d4e5f6a7b"})";
    // Only status 202 counts, and the incident must match to the letter. An extra member may be a
    // string, as pad shows, but a number makes the reply fail. For the size rows, swapping the
    // closing brace for the pad text adds 9 bytes besides the p characters, so 4096 - size - 9 of
    // them give 4,096 in all, the largest body accepted.
    const struct {
        const char* name;
        int status;
        QUrl url;
        std::optional<QByteArray> body;
        bool accepted;
    } uploads[] = {
        {"accepted", 202, same, good, true},
        {"200", 200, same, good, false},
        {"other host", 202, other, good, false},
        {"other port", 202, otherPort, good, false},
        {"other scheme", 202, plain, good, false},
        {"no body", 202, same, std::nullopt, false},
        {"upper-case incident", 202, same, QByteArray(good).replace("6f1c2a4e", "6F1C2A4E"), false},
        {"number value", 202, same, QByteArray(good).replace("}", ",\"n\":1}"), false},
        {"not received", 202, same, QByteArray(good).replace("received", "queued"), false},
        {"array", 202, same, QByteArray("[]"), false},
        {"not json", 202, same, QByteArray("received"), false},
        {"4096 bytes", 202, same, QByteArray(good).replace("}", ",\"pad\":\"" + QByteArray(4096 - good.size() - 9, 'p') + "\"}"), true},
        {"4097 bytes", 202, same, QByteArray(good).replace("}", ",\"pad\":\"" + QByteArray(4097 - good.size() - 9, 'p') + "\"}"), false},
    };
    for (const auto& c : uploads) {
        EXPECT_EQ(SupportSubmission::acceptsUpload(c.status, c.url, endpoint, c.body, incident), c.accepted) << c.name;
    }

    const QByteArray grant43(43, 'g');
    // Builds an ownership reply. Its numeric ttl is accepted, so the refusal of numbers in upload
    // replies does not carry over to this one.
    const auto owner = [&](const QByteArray& grant, const char* id = "6f1c2a4e-8b3d-4e5f-9a1b-2c3d4e5f6a7b") {
        return QByteArray(R"({"incident_id":")") + id + R"(","grant":")" + grant + R"(","ttl":60})";
    };
    // A grant has exactly 43 characters. In the header injection row the JSON escapes decode to CR
    // and LF, and 41 + 2 is 43, so length alone would let it through. The characters need their
    // own check because the grant goes into an Authorization header, where a line break would end
    // the line.
    const struct {
        const char* name;
        int status;
        QUrl url;
        std::optional<QByteArray> body;
        bool accepted;
    } owners[] = {
        {"accepted", 200, same, owner(grant43), true},
        {"202", 202, same, owner(grant43), false},
        {"42", 200, same, owner(QByteArray(42, 'g')), false},
        {"44", 200, same, owner(QByteArray(44, 'g')), false},
        {"header injection", 200, same, owner(QByteArray(41, 'g') + "\\r\\n"), false},
        {"other incident", 200, same, owner(grant43, "00000000-0000-4000-8000-000000000000"), false},
        {"other host", 200, other, owner(grant43), false},
        {"empty object", 200, same, QByteArray("{}"), false},
        {"grant number", 200, same, QByteArray(R"({"incident_id":"6f1c2a4e-8b3d-4e5f-9a1b-2c3d4e5f6a7b","grant":5})"), false},
    };
    for (const auto& c : owners) {
        EXPECT_EQ(SupportSubmission::acceptedGrant(c.status, c.url, endpoint, c.body, incident).has_value(), c.accepted) << c.name;
    }

    const QByteArray zip = QByteArray("PK\x03\x04", 4) + "rest";
    // The type must match exactly, so even a charset parameter is refused, and 206 would be just
    // part of a file. PK 03 04 opens a ZIP with an entry; PK 05 06 is the end record, which comes
    // first in an empty archive.
    const struct {
        const char* name;
        int status;
        std::optional<QByteArray> type;
        QByteArray body;
        bool accepted;
    } downloads[] = {
        {"accepted", 200, QByteArray("application/zip"), zip, true},
        {"charset", 200, QByteArray("application/zip; charset=binary"), zip, false},
        {"no type", 200, std::nullopt, zip, false},
        {"end record", 200, QByteArray("application/zip"), QByteArray("PK\x05\x06", 4) + "rest", false},
        {"empty", 200, QByteArray("application/zip"), QByteArray(), false},
        {"206", 206, QByteArray("application/zip"), zip, false},
    };
    for (const auto& c : downloads) {
        EXPECT_EQ(SupportSubmission::acceptsDownload(c.status, same, endpoint, c.type, c.body), c.accepted) << c.name;
    }
}

// Reports go over https to a named host; plain http only to this machine (a local test service), named
// as loopback or by a loopback address, never to another address of the network.
TEST(SupportReplyRules, EndpointMustBeHttpsOrLoopback) {
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://service.lumeret.app/", true},
        {"https://192.168.1.20/", true},
        {"http://127.0.0.1:8080/", true},
        {"http://127.0.0.2/", true},
        {"http://[::1]:8080/", true},
        {"http://localhost:8080/", true},
        {"http://service.lumeret.app/", false},
        {"http://192.168.1.20/", false},
        {"http://10.0.0.1:8080/", false},
        {"http://[fe80::1]/", false},
        {"http://[::ffff:192.168.1.20]/", false},
        {"http://0.0.0.0/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://localhost.evil.example/", false},
        {"https:", false},
        {"https:///upload", false},
        {"http:///upload", false},
        {"ftp://127.0.0.1/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SupportSubmission::isAcceptableEndpoint(QUrl(QString::fromLatin1(c.url))), c.accepted) << c.url;
    }
}

// Upload and download against a local server.
class SupportService : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setShared(&store);
        SupportSubmission::Service service;
        service.endpoint = QUrl(server.base());
        service.uploadTimeout = std::chrono::milliseconds(1500);
        service.ownershipTimeout = std::chrono::milliseconds(1500);
        service.downloadTimeout = std::chrono::milliseconds(1500);
        SupportSubmission::setServiceForTesting(service);
        archive = fs::path(dir.path().toStdString()) / "report.zip";
        // The text is kept apart from the signature because a hex escape takes in the hex digits
        // after it: in one literal, \x04 would swallow the a of archive. The temporary stream
        // closes at the end of the statement, so tests find a complete file.
        std::ofstream(archive, std::ios::binary) << std::string("PK\x03\x04", 4) << "archive body";
    }
    // nullopt lifts the override. An empty Service would mean something else, namely that no
    // service is configured.
    void TearDown() override {
        SupportSubmission::setServiceForTesting(std::nullopt);
        SecretStore::setShared(nullptr);
    }

    // Sends and waits; true when the completion reported success.
    std::optional<bool> upload() {
        // Stays empty if no completion arrived, which equals neither true nor false in the tests.
        // The lambda writes to this local by reference, so the wait must come before the return.
        std::optional<bool> outcome;
        SupportSubmission::send(payload, archive, incident, [&](std::exception_ptr error) { outcome = !error; });
        waitFor([&] { return outcome.has_value(); });
        return outcome;
    }
    // The outer optional tells whether the completion ran, the inner one holds the archive bytes,
    // and the bool is true on an error.
    std::optional<std::pair<std::optional<QByteArray>, bool>> fetch() {
        std::optional<std::pair<std::optional<QByteArray>, bool>> outcome;
        SupportSubmission::download(incident, [&](std::optional<QByteArray> bytes, std::exception_ptr error) {
            outcome = std::make_pair(bytes, error != nullptr);
        });
        waitFor([&] { return outcome.has_value(); });
        return outcome;
    }

    LoopbackServer server;
    MemorySecretStore store;
    QTemporaryDir dir;
    fs::path archive;
    const QUuid incident = QUuid::fromString(QStringLiteral("6f1c2a4e-8b3d-4e5f-9a1b-2c3d4e5f6a7b"));
    const QByteArray incidentText = "6f1c2a4e-8b3d-4e5f-9a1b-2c3d4e5f6a7b";
    const QByteArray payload = R"({"schema_version":1})";
    const QByteArray received = R"({"status":"received","incident_id":"6f1c2a4e-8b3d-4e5f-9a1b-2c3d4e5f6a7b"})";
};

TEST_F(SupportService, UploadSendsTheArchiveWithItsHeaders) {
    server.setHandler([&](const auto&) { return LoopbackServer::json(202, received); });
    EXPECT_EQ(upload(), true);
    ASSERT_EQ(server.requests().size(), 1u);
    const auto& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v2/support/reports");
    EXPECT_EQ(request.headers.value("content-type"), "application/zip");
    // The payload travels as Base64 in a header because the body is the bare archive. The
    // capability is sent as a hash here; the download's owner request carries the capability
    // itself.
    EXPECT_EQ(request.headers.value("x-support-report"), payload.toBase64());
    EXPECT_EQ(request.headers.value("x-archive-sha256"), DiagnosticPackage::checksum(archive).toLatin1());
    EXPECT_EQ(request.headers.value("x-support-capability-sha256"), SupportSubmission::capabilityHash(incident).toLatin1());
    EXPECT_EQ(request.body, QByteArray("PK\x03\x04", 4) + "archive body");
    EXPECT_EQ(request.headers.value("content-length"), QByteArray::number(request.body.size()));
}

TEST_F(SupportService, RefusedUploadReplies) {
    // The 500 reply has a perfect body, so its status alone must refuse it. The slow one is held
    // back for 6 s against an upload timeout of 1.5 s.
    const std::vector<std::pair<const char*, LoopbackServer::Reply>> replies = {
        {"200", LoopbackServer::json(200, received)},
        {"upper case", LoopbackServer::json(202, QByteArray(received).replace("6f1c2a4e", "6F1C2A4E"))},
        {"number", LoopbackServer::json(202, QByteArray(received).replace("}", ",\"n\":1}"))},
        {"5 KB", LoopbackServer::json(202, QByteArray(received).replace("}", ",\"pad\":\"" + QByteArray(5000, 'p') + "\"}"))},
        {"server error", LoopbackServer::json(500, received)},
        {"slow", LoopbackServer::Reply{202, {{"Content-Type", "application/json"}}, received, 6000}},
    };
    for (const auto& [name, reply] : replies) {
        server.setHandler([reply = reply](const auto&) { return reply; });
        EXPECT_EQ(upload(), false) << name;
    }
}

TEST_F(SupportService, RedirectsMayNotLeaveTheOrigin) {
    LoopbackServer other;
    // This server would accept the upload, so following the redirect would end in success. 307
    // keeps method and body, which means that the archive itself would go to the other origin.
    other.setHandler([&](const auto&) { return LoopbackServer::json(202, received); });
    server.setHandler([&](const auto&) {
        return LoopbackServer::Reply{307, {{"Location", (other.base() + QStringLiteral("v2/support/reports")).toLatin1()}}, {}, 0};
    });
    EXPECT_EQ(upload(), false);
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(SupportService, ArchiveSizeAndEndpointAreCheckedBeforeAnyRequest) {
    // These failures are thrown by send itself and not passed to the completion, so the callback
    // can stay empty.
    const auto sendThrows = [&] {
        try {
            SupportSubmission::send(payload, archive, incident, [](std::exception_ptr) {});
            return false;
        } catch (const SupportSubmissionFailure&) {
            return true;
        }
    };
    // Opening with trunc leaves an empty file, which is refused like one a byte over archiveLimit.
    // Ten bytes are within the range again, so size cannot explain the last failure, which is down
    // to the plain http endpoint.
    std::ofstream(archive, std::ios::trunc);
    EXPECT_TRUE(sendThrows());
    fs::resize_file(archive, SupportSubmission::archiveLimit + 1);
    EXPECT_TRUE(sendThrows());
    fs::resize_file(archive, 10);
    SupportSubmission::Service plain;
    plain.endpoint = QUrl(QStringLiteral("http://service.lumeret.app/"));
    SupportSubmission::setServiceForTesting(plain);
    EXPECT_TRUE(sendThrows());
    EXPECT_TRUE(server.requests().empty());
}

// A build without a service: sending and fetching are unavailable, and nothing is asked of anyone.
TEST_F(SupportService, WithoutAServiceNothingIsSentOrFetched) {
    SupportSubmission::setServiceForTesting(SupportSubmission::Service {});
    // send throws at once, while download hands its error to the completion, so a caller must
    // handle both. The store stays empty: no capability is created when there is no service.
    EXPECT_THROW(SupportSubmission::send(payload, archive, incident, [](std::exception_ptr) {}), SupportSubmissionFailure);
    const auto result = fetch();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->first);
    EXPECT_TRUE(result->second);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(store.count(), 0);
}

TEST_F(SupportService, NoSecretServiceMeansNothingIsSent) {
    // Sending needs a capability to hash and fetching needs one to show, so with a locked store
    // neither gets as far as a request.
    store.setLocked(true);
    EXPECT_THROW(SupportSubmission::send(payload, archive, incident, [](std::exception_ptr) {}), SupportSubmissionFailure);
    const auto result = fetch();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->second);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(store.count(), 0);
}

TEST_F(SupportService, CancellingTheUploadReportsAFailure) {
    server.setHandler([&](const auto&) { return LoopbackServer::Reply{202, {}, received, 3000}; });
    std::optional<bool> outcome;
    // QPointer turns null if the reply object is deleted, which is checked before the abort.
    // Waiting for the request first makes sure that the upload has reached the server.
    QPointer<QNetworkReply> task =
        SupportSubmission::send(payload, archive, incident, [&](std::exception_ptr error) { outcome = !error; });
    waitFor([&] { return !server.requests().empty(); });
    ASSERT_TRUE(task);
    task->abort();
    waitFor([&] { return outcome.has_value(); });
    EXPECT_EQ(outcome, false);
}

TEST_F(SupportService, DownloadProvesOwnershipThenFetches) {
    const QByteArray zip = QByteArray("PK\x03\x04", 4) + "zip bytes";
    const QByteArray grant(43, 'G');
    server.setHandler([&](const LoopbackServer::Request& request) {
        if (request.path.startsWith("/api/v2/support/owner/")) {
            return LoopbackServer::json(200, R"({"incident_id":")" + incidentText + R"(","grant":")" + grant + R"("})");
        }
        return LoopbackServer::Reply{200, {{"Content-Type", "application/zip"}}, zip, 0};
    });
    const auto result = fetch();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->second);
    EXPECT_EQ(result->first, zip);
    // The order is fixed, as the second request needs the grant from the first. Calling
    // capability() here returns the stored secret, so it equals the one that was sent.
    ASSERT_EQ(server.requests().size(), 2u);
    const auto& owner = server.requests()[0];
    EXPECT_EQ(owner.path, "/api/v2/support/owner/" + incidentText);
    EXPECT_EQ(owner.headers.value("content-type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(owner.body.toStdString()),
              (nlohmann::json{{"capability", SupportSubmission::capability(incident).toStdString()}}));
    EXPECT_EQ(server.requests()[1].method, "GET");
    EXPECT_EQ(server.requests()[1].path, "/api/v2/support/download/" + incidentText);
    EXPECT_EQ(server.requests()[1].headers.value("authorization"), "Bearer " + grant);
}

TEST_F(SupportService, RefusedDownloads) {
    const QByteArray zip = QByteArray("PK\x03\x04", 4) + "zip bytes";
    const auto ownerReply = [&](const QByteArray& grant) {
        return LoopbackServer::json(200, R"({"incident_id":")" + incidentText + R"(","grant":")" + grant + R"("})");
    };
    // The requests column tells how far the download got. With 1 the owner reply was refused and
    // the archive was never asked for; with 2 the grant was good and the archive reply was
    // refused. Status 202 is right for an upload but not for the owner reply.
    const struct {
        const char* name;
        LoopbackServer::Reply owner;
        LoopbackServer::Reply archive;
        size_t requests;
    } cases[] = {
        {"short grant", ownerReply(QByteArray(42, 'G')), {}, 1},
        {"owner 202", LoopbackServer::json(202, R"({"incident_id":")" + incidentText + R"(","grant":")" + QByteArray(43, 'G') + R"("})"), {}, 1},
        {"charset", ownerReply(QByteArray(43, 'G')), {200, {{"Content-Type", "application/zip; charset=binary"}}, zip, 0}, 2},
        {"end record", ownerReply(QByteArray(43, 'G')), {200, {{"Content-Type", "application/zip"}}, QByteArray("PK\x05\x06", 4), 0}, 2},
        {"empty", ownerReply(QByteArray(43, 'G')), {200, {{"Content-Type", "application/zip"}}, {}, 0}, 2},
        {"slow owner", LoopbackServer::Reply{200, {}, {}, 6000}, {}, 1},
    };
    for (const auto& c : cases) {
        // A server for each row starts the request count at zero. The service is replaced whole,
        // so the fixture's timeouts do not carry over; 1 s is set here for the owner reply that is
        // held back for 6 s.
        LoopbackServer local;
        SupportSubmission::Service service;
        service.endpoint = QUrl(local.base());
        service.ownershipTimeout = std::chrono::milliseconds(1000);
        SupportSubmission::setServiceForTesting(service);
        local.setHandler([&](const LoopbackServer::Request& request) {
            return request.path.contains("/owner/") ? c.owner : c.archive;
        });
        const auto result = fetch();
        ASSERT_TRUE(result) << c.name;
        EXPECT_TRUE(result->second) << c.name;
        EXPECT_EQ(local.requests().size(), c.requests) << c.name;
    }
}

}  // namespace
}  // namespace lumeret
