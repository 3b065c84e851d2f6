// Track lists: the strict paged read, the strict and lenient page parsers, track formats and ids.
#include "protools/PTSLService.h"
#include "protools/internal/JsonMembers.h"

#include "transfer/PTSLError.h"

#include <QRegularExpression>
#include <QSet>

namespace lumeret {

namespace {

using PTSLJson::member;

using PTSLJson::stringMember;

bool isTrackListDocument(const nlohmann::json& document) {
    const auto* header = member(document, "header");
    const auto command = header ? stringMember(*header, "command") : std::nullopt;
    return command && PTSLService::withoutCIdPrefix(*command) == QLatin1String("GetTrackList");
}

// A missing header or status counts as not completed; letter case is ignored.
bool isCompleted(const nlohmann::json& document) {
    const auto* header = member(document, "header");
    const auto status = header ? stringMember(*header, "status") : std::nullopt;
    return status && status->compare(QLatin1String("Completed"), Qt::CaseInsensitive) == 0;
}

// Accepts a null pointer as plain "no", so callers can pass the result of a failed member lookup.
// An empty array passes, and callers that care about empty lists must test for that themselves.
bool isArrayOfObjects(const nlohmann::json* value) {
    if (value == nullptr || !value->is_array()) return false;
    for (const auto& element : *value) {
        if (!element.is_object()) return false;
    }
    return true;
}

// Builds the error without throwing it, which keeps the throw visible at the call site. The label
// lets one set of messages serve different kinds of list.
PTSLError pageError(const char* first, const QString& label, const char* last) {
    return PTSLError::execution(QString::fromUtf8(first) + label + QString::fromUtf8(last));
}

// A missing or unrecognised format gives no count instead of an error, so a track with an
// unfamiliar format does not spoil the list.
std::optional<int> formatChannels(const nlohmann::json& row) {
    const auto format = stringMember(row, "format");
    return format ? PTSLService::channelCount(*format) : std::nullopt;
}

QString requestText(const QString& filter, int limit, int offset) {
    const nlohmann::json request = {
        {"track_filter_list", nlohmann::json::array({{{"filter", filter.toStdString()}, {"is_inverted", false}}})},
        {"is_filter_list_additive", true},
        {"pagination_request", {{"limit", limit}, {"offset", offset}}}};
    return QString::fromStdString(request.dump());
}

// Shared by the strict and the lenient reader. validatedOutput is called for its check; the text
// it returns is dropped, because both readers parse the joined output themselves.
PTSLService::BridgeResult runTrackListCommand(const QString& filter, int limit, int offset, const QString& sessionID,
                                              const std::filesystem::path& executable) {
    const QStringList arguments = {QStringLiteral("CId_GetTrackList"), QStringLiteral("-header:session_id"), sessionID,
                                   QStringLiteral("-json_request"), requestText(filter, limit, offset)};
    auto result = PTSLService::run(executable, arguments, 30.0);
    PTSLService::validatedOutput(result, QStringLiteral("Read Pro Tools track list"));
    return result;
}

}  // namespace

// Reads the full list page by page and throws rather than return a list it cannot vouch for. With
// 2300 tracks and a reported total, the offsets are 0, 1000 and 2000, the pages hold 1000, 1000
// and 300 rows, and the read ends when 2300 are gathered.
std::vector<PTSLTrackIdentity> PTSLService::allTrackIdentities(const QString& sessionID,
                                                               const std::filesystem::path& executable) {
    std::vector<PTSLTrackIdentity> accumulated;
    QSet<QString> seen;
    const auto inconsistent = [] { return PTSLError::execution(QStringLiteral("Pro Tools returned inconsistent track pagination.")); };
    for (int page = 0; page < maximumTrackPages; ++page) {
        const int64_t requested = int64_t(page) * trackPageSize;
        const auto result = runTrackListCommand(QStringLiteral("All"), trackPageSize, int(requested), sessionID, executable);
        const TrackList list = completedTrackList(result.joined());
        const auto count = int64_t(list.tracks.size());
        // The next offset is computed from the page number, not from the rows received, so a short
        // page in the middle would leave a gap. For example, 400 rows at offset 1000 with a total
        // of 2500 is refused: 2500 is more than 1400, yet the page was not full. A page that is
        // too long, has another offset than requested or goes beyond its total is refused too.
        if (count > trackPageSize || (list.offset && *list.offset != requested) ||
            (list.total && *list.total < requested + count) ||
            (list.total && *list.total > requested + count && count != trackPageSize)) {
            throw inconsistent();
        }
        for (const auto& track : list.tracks) {
            // A repeated ID across pages means the pages overlap, for instance because tracks
            // moved between two requests; counting it twice could make the total appear to be
            // reached.
            if (seen.contains(track.id)) throw PTSLError::execution(QStringLiteral("Pro Tools returned duplicate track IDs."));
            seen.insert(track.id);
            accumulated.push_back(track);
        }
        // Without a total, a page that is not full marks the end. Exactly 1000 tracks therefore
        // cost a second request, whose empty page ends the loop.
        if (!list.total) {
            if (count < trackPageSize) return accumulated;
        } else {
            if (int64_t(accumulated.size()) > *list.total) throw inconsistent();
            // With a total, a full last page needs no further request: 2000 of 2000 tracks stops
            // after the second page. A total of 0 returns an empty list.
            if (int64_t(accumulated.size()) == *list.total) return accumulated;
        }
    }
    // Reached after 100 pages of 1000 rows without a sign of the end, which bounds the loop if the
    // replies never finish.
    throw PTSLError::execution(QStringLiteral("Pro Tools returned too many track pages to verify the new track."));
}

// Reads one page from offset 0 and hands it to the lenient parser, so tracks past the limit are
// left out silently and an unreadable reply gives an empty list. Use allTrackIdentities where
// completeness matters.
std::vector<PTSLTrackIdentity> PTSLService::trackIdentities(const QString& filter, int limit, const QString& sessionID,
                                                            const std::filesystem::path& executable) {
    return trackIdentities(runTrackListCommand(filter, limit, 0, sessionID, executable).joined());
}

// The strict parser: it tells an honestly empty list from a broken reply and throws for the
// latter. The label only words the messages.
PTSLService::TrackPage PTSLService::completedTrackPage(const QString& output, const QString& label) {
    const auto documents = jsonDocuments(output);
    const nlohmann::json* document = nullptr;
    // The output can hold several documents, and the last track list is the one that counts. If
    // that one is not completed the call throws; it does not fall back to an earlier one.
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
        if (isTrackListDocument(*it)) {
            document = &*it;
            break;
        }
    }
    if (document == nullptr || !isCompleted(*document)) throw pageError("Pro Tools did not return a completed ", label, " list.");
    const auto* body = member(*document, "responseBodyJson");
    if (body == nullptr || !body->is_object()) throw pageError("Pro Tools did not return a completed ", label, " list.");

    TrackPage page;
    const auto* pagination = member(*body, "pagination_response");
    // Pagination is optional. When absent or null, total and offset stay unset, and the caller has
    // to find the end by page size.
    if (pagination != nullptr && !pagination->is_null()) {
        if (!pagination->is_object()) throw pageError("Pro Tools returned malformed ", label, " pagination.");
        const auto paginationValue = [&](const char* key) -> std::optional<int64_t> {
            const auto* value = member(*pagination, key);
            if (value == nullptr || value->is_null()) return std::nullopt;
            // Booleans are turned away before the integer conversion, so true cannot pass for a
            // count of 1. A present value that is negative or not a whole number is an error,
            // unlike a missing one.
            const auto number = value->is_boolean() ? std::nullopt : integer(value);
            if (!number || *number < 0) throw pageError("Pro Tools returned malformed ", label, " pagination.");
            return number;
        };
        page.total = paginationValue("total");
        page.offset = paginationValue("offset");
    }
    const auto* list = member(*body, "track_list");
    // No rows are acceptable when the total is 0 or unknown. With a positive total an empty page
    // is refused, even at an offset past the end, so callers must stop once they have reached the
    // total.
    const bool emptyAllowed = !page.total || *page.total == 0;
    if (list == nullptr || list->is_null()) {
        if (!emptyAllowed) throw pageError("Pro Tools omitted rows from a nonempty ", label, " page.");
        return page;
    }
    if (!isArrayOfObjects(list)) throw pageError("Pro Tools returned a malformed ", label, " list.");
    if (list->empty() && !emptyAllowed) throw pageError("Pro Tools returned an incoherent empty ", label, " page.");
    page.rows.assign(list->begin(), list->end());
    return page;
}

// One row without a usable ID or name fails the whole list, since dropping it would upset the row
// count that allTrackIdentities compares with the total. The compressed ID and the channel count
// may be missing.
PTSLService::TrackList PTSLService::completedTrackList(const QString& output) {
    TrackPage page = completedTrackPage(output, QStringLiteral("track"));
    TrackList list{{}, page.total, page.offset};
    list.tracks.reserve(page.rows.size());
    for (const auto& row : page.rows) {
        const auto id = stringMember(row, "id");
        const auto name = stringMember(row, "name");
        if (!id || id->isEmpty() || !name || name->isEmpty())
            throw PTSLError::execution(QStringLiteral("Pro Tools returned a track without a readable ID or name."));
        list.tracks.push_back({*id, *name, stringMember(row, "id_compressed"), formatChannels(row)});
    }
    return list;
}

// The lenient parser: it checks neither command nor status, skips rows lacking an ID or name, and
// returns the first document that yields a track. Nothing found gives an empty list, not an error.
// Compressed IDs and channel counts are left unset, so use completedTrackList when they are
// needed.
std::vector<PTSLTrackIdentity> PTSLService::trackIdentities(const QString& output) {
    for (const auto& document : jsonDocuments(output)) {
        const auto* body = member(document, "responseBodyJson");
        // Accepts a track_list inside the response body or, failing a body object, at the top
        // level of the document.
        const nlohmann::json& source = body && body->is_object() ? *body : document;
        const auto* list = member(source, "track_list");
        if (!isArrayOfObjects(list)) continue;
        std::vector<PTSLTrackIdentity> tracks;
        for (const auto& row : *list) {
            const auto id = stringMember(row, "id");
            const auto name = stringMember(row, "name");
            if (id && name) tracks.push_back({*id, *name, std::nullopt, std::nullopt});
        }
        if (!tracks.empty()) return tracks;
    }
    return {};
}

// Strips the prefix, looks the rest up by name, and otherwise adds the numbers between the
// underscores: "TF_7_1_4" gives 7 + 1 + 4 = 12. Text without a known prefix or with a piece that
// is not a number gives none.
std::optional<int> PTSLService::channelCount(const QString& trackFormat) {
    QString remainder;
    if (trackFormat.startsWith(QLatin1String("TFormat_"))) {
        remainder = trackFormat.mid(8);
    } else if (trackFormat.startsWith(QLatin1String("TF_"))) {
        remainder = trackFormat.mid(3);
    } else {
        return std::nullopt;
    }
    // Names that cannot be summed from digits. An ambisonic order n has (n + 1) squared channels,
    // so the third order has 16.
    static const QHash<QString, int> named = {
        {QStringLiteral("Mono"), 1},   {QStringLiteral("Stereo"), 2},   {QStringLiteral("LCR"), 3},
        {QStringLiteral("LCRS"), 4},   {QStringLiteral("Quad"), 4},     {QStringLiteral("Overhead"), 4},
        {QStringLiteral("2_1"), 3},    {QStringLiteral("1stOrderAmbisonics"), 4},
        {QStringLiteral("2ndOrderAmbisonics"), 9},  {QStringLiteral("3rdOrderAmbisonics"), 16},
        {QStringLiteral("4thOrderAmbisonics"), 25}, {QStringLiteral("5thOrderAmbisonics"), 36},
        {QStringLiteral("6thOrderAmbisonics"), 49}, {QStringLiteral("7thOrderAmbisonics"), 64}};
    if (remainder == QLatin1String("Unknown") || remainder == QLatin1String("None")) return std::nullopt;
    if (const auto found = named.constFind(remainder); found != named.constEnd()) return found.value();
    // The suffix is not a number and would fail the digit test below; without it "7_1_SDDS"
    // becomes "7_1" and counts 8.
    if (remainder.endsWith(QLatin1String("_SDDS"))) remainder.chop(5);
    const QStringList pieces = remainder.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    int sum = 0;
    for (const QString& piece : pieces) {
        // The limit of six digits keeps toInt within range, as it returns 0 on overflow and would
        // spoil the sum unnoticed.
        if (!digits.match(piece).hasMatch() || piece.size() > 6) return std::nullopt;
        sum += piece.toInt();
    }
    return sum;
}

// Searches the completed track lists from the newest back. The first matching row settles the
// answer: if its format is unreadable the result is none, and older lists are not consulted.
std::optional<int> PTSLService::trackChannelCount(const QString& id, const QString& output) {
    const auto documents = jsonDocuments(output);
    const QString wanted = normalizedTrackID(id);
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
        if (!isTrackListDocument(*it) || !isCompleted(*it)) continue;
        const auto* body = member(*it, "responseBodyJson");
        const auto* list = body ? member(*body, "track_list") : nullptr;
        if (!isArrayOfObjects(list)) continue;
        for (const auto& row : *list) {
            const auto rowID = stringMember(row, "id");
            if (!rowID) continue;
            const auto compressed = stringMember(row, "id_compressed");
            // The given ID may be in the full or the compressed form, so both fields of the row
            // are compared, as written and normalised.
            const bool matches = *rowID == id || normalizedTrackID(*rowID) == wanted ||
                                 (compressed && (*compressed == id || normalizedTrackID(*compressed) == wanted));
            if (matches) return formatChannels(row);
        }
    }
    return std::nullopt;
}

// Brings IDs to one form for comparison: " {AB-12} " becomes "ab-12". Braces are removed only as a
// pair, so a lone one stays and the ID will not match.
QString PTSLService::normalizedTrackID(const QString& id) {
    QString text = id.trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}'))) text = text.mid(1, text.size() - 2);
    return text.toLower();
}

// Last means last in list order; an empty selection gives none.
std::optional<PTSLSelectedTrack> PTSLService::selectedLast(const std::vector<PTSLSelectedTrack>& tracks) {
    if (tracks.empty()) return std::nullopt;
    return tracks.back();
}

// Confirms that the track captured earlier is still the same one before a new track is placed by
// it. No anchor is a valid choice and gives none; an anchor that fails a check throws. On success
// it comes back unchanged.
std::optional<PTSLSelectedTrack> PTSLService::validatedInsertionAnchor(const std::optional<PTSLSelectedTrack>& anchor,
                                                                       const std::vector<PTSLTrackIdentity>& tracks) {
    if (!anchor) return std::nullopt;
    if (!anchor->name || anchor->name->isEmpty())
        throw PTSLError::execution(QStringLiteral("The selected insertion track has no readable name. No track was created."));
    const QString wanted = normalizedTrackID(anchor->id);
    std::vector<const PTSLTrackIdentity*> byID;
    int byName = 0;
    for (const auto& track : tracks) {
        // A match on the compressed ID needs a list that carries those, as completedTrackList
        // builds.
        if (normalizedTrackID(track.id) == wanted || (track.compressedID && normalizedTrackID(*track.compressedID) == wanted))
            byID.push_back(&track);
        if (track.name == *anchor->name) ++byName;
    }
    // The size test must come first, as front() on an empty vector is undefined. The name has to
    // be unchanged and unique as well: with two tracks called "Dialog" the call throws even though
    // the ID matches one of them.
    if (byID.size() != 1 || byID.front()->name != *anchor->name || byName != 1)
        throw PTSLError::execution(QStringLiteral(
            "The selected insertion track changed or is no longer uniquely identifiable. No track was created."));
    return anchor;
}

}  // namespace lumeret
