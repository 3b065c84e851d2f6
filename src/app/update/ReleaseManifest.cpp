/*
 * Turns the bytes of a release manifest into typed fields, or throws. decode parses the text once,
 * then takes each value through member, which finds the key, and through text or url, which check
 * the type. A mismatch found here ends in the same invalidManifest error, so a caller gets a whole
 * manifest or none. Whether the app name, version or links are acceptable is not judged here.
 */
#include "app/update/ReleaseManifest.h"

#include "app/UpdateCheckError.h"
#include "platform/JsonReader.h"

#include <nlohmann/json.hpp>

namespace lumeret {

namespace {

[[noreturn]] void invalid() { throw UpdateCheckError::invalidManifest(); }

// The returned pointer points into `object`, so the parsed root must outlive it. A null optional
// value counts as absent, while a null required value is returned and then refused by the caller's
// type check.
const nlohmann::json* member(const nlohmann::json& object, const char* key, bool required) {
    const auto it = object.find(key);
    if (it == object.end() || (!required && it->is_null())) {
        if (required) {
            invalid();
        }
        return nullptr;
    }
    return &*it;
}

QString text(const nlohmann::json& value) {
    if (!value.is_string()) {
        invalid();
    }
    return QString::fromStdString(value.get<std::string>());
}

// Strict parsing refuses malformed characters instead of repairing them, so the link kept is the
// link that was published.
QUrl url(const nlohmann::json& value) {
    const QUrl result(text(value), QUrl::StrictMode);
    if (!result.isValid() || result.isEmpty()) {
        invalid();
    }
    return result;
}

}  // namespace

ReleaseManifest ReleaseManifest::decode(const QByteArray& body) {
    const nlohmann::json root = JsonReader::parse(std::string_view(body.constData(), size_t(body.size())));
    if (root.is_discarded() || !root.is_object()) {
        invalid();
    }
    ReleaseManifest manifest;
    const nlohmann::json& schema = *member(root, "schema_version", true);
    if (!schema.is_number_integer()) {
        invalid();
    }
    const auto schemaValue = schema.get<int64_t>();
    // Checked before narrowing: 4294967297 cast to a 32-bit int would become 1 and pass for schema
    // 1.
    if (schemaValue < INT32_MIN || schemaValue > INT32_MAX) {
        invalid();
    }
    manifest.schemaVersion = static_cast<int>(schemaValue);
    manifest.app = text(*member(root, "app", true));
    manifest.latestVersion = text(*member(root, "latest_version", true));
    manifest.releaseURL = url(*member(root, "release_url", true));
    if (const auto* build = member(root, "latest_build", false)) {
        manifest.latestBuild = text(*build);
    }
    if (const auto* buildURL = member(root, "build_release_url", false)) {
        manifest.buildReleaseURL = url(*buildURL);
    }
    if (const auto* notes = member(root, "notes", false)) {
        manifest.notes = text(*notes);
    }
    return manifest;
}

}  // namespace lumeret
