#pragma once
// Statements shared by the scan writer and the scan session.
#include "catalogue/model/IndexedAudioFile.h"
#include "catalogue/store/Statement.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

struct sqlite3_context;
struct sqlite3_value;

namespace lumeret::ScanSQL {

// Inserts a file, or on a path already stored updates every other column (the row may move library).
inline constexpr const char* upsert =
    "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,duration,sample_rate,"
    "bit_depth,channels,description,scene,take,channel_names,metadata_json,metadata_search,seen_scan) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT(path) DO UPDATE SET library_id=excluded.library_id,filename=excluded.filename,"
    "extension=excluded.extension,file_size=excluded.file_size,modified_at=excluded.modified_at,"
    "duration=excluded.duration,sample_rate=excluded.sample_rate,bit_depth=excluded.bit_depth,"
    "channels=excluded.channels,description=excluded.description,scene=excluded.scene,take=excluded.take,"
    "channel_names=excluded.channel_names,metadata_json=excluded.metadata_json,"
    "metadata_search=excluded.metadata_search,seen_scan=excluded.seen_scan";

inline constexpr const char* snapshotColumns =
    "SELECT path,file_size,modified_at,duration,sample_rate,bit_depth,channels,description,scene,take,channel_names,"
    "metadata_json";

// Binds the 17 parameters of upsert (the same positions serve the touch statement).
void bindFile(Statement& statement, const IndexedAudioFile& file, const QString& scanToken);

// The SQL function lumeret_kept(ids, id), installed on every connection: 1 when id is in the sorted
// std::vector<qint64> bound as ids with sqlite3_bind_pointer under keptType, else 0. Asked of the index
// alone, it lets the end of a scan pass over the rows it kept without reading them.
inline constexpr const char* keptType = "lumeret_kept_ids";
void keptFunction(sqlite3_context* context, int argumentCount, sqlite3_value** arguments);

// Paths a scan could not read whole: a path holds itself and what lies under it, component by
// component ("/a/b" holds "/a/b" and "/a/b/c", not "/a/bc").
class KeptPlaces {
public:
    explicit KeptPlaces(const std::vector<std::string>& places);
    bool holds(std::string_view path) const;
    bool empty() const { return places_.empty(); }

private:
    // Each with a final slash, sorted, none under another: the only one that can hold a path is then
    // the greatest not above it.
    std::vector<std::string> places_;
};

// The SQL function lumeret_kept_under(places, path), installed on every connection: 1 when a KeptPlaces
// bound as places with sqlite3_bind_pointer under keptPlacesType holds path, else 0.
inline constexpr const char* keptPlacesType = "lumeret_kept_places";
void keptUnderFunction(sqlite3_context* context, int argumentCount, sqlite3_value** arguments);

}  // namespace lumeret::ScanSQL
