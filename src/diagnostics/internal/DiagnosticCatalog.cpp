/*
 * Holds the fixed vocabulary of diagnostics and uses it to decide what a log entry may contain
 * when it is exported. The key sets and the table of enumerated values are built on first use and
 * then stay unchanged, so the references handed out remain valid and can be read from several
 * threads. kind() merges the key sets into one lookup from key to value type. exportEntry() checks
 * the required fields of an entry, passes the rest through the sanitiser, filters the result
 * against the same sets and puts back the fields it has checked itself.
 */
#include "diagnostics/internal/DiagnosticCatalog.h"

#include "diagnostics/taxonomy/DiagnosticArea.h"
#include "diagnostics/taxonomy/DiagnosticReason.h"
#include "diagnostics/taxonomy/DiagnosticStage.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/internal/DiagnosticText.h"
#include "platform/NativeError.h"

#include <initializer_list>
#include <limits>

namespace lumeret {
namespace {

// Builds a set from literals read as UTF-8. A repeated literal collapses into one entry. Lookups
// in the result are exact and case-sensitive, so "Spot" and "spot" are different members.
DiagnosticCatalog::Set makeSet(std::initializer_list<const char*> values) {
    DiagnosticCatalog::Set set;
    set.reserve(static_cast<qsizetype>(values.size()));
    for (const char* value : values) {
        set.insert(QString::fromUtf8(value));
    }
    return set;
}

// Collects the text of every case that allCases() lists for an enum. The areas, stages and reasons
// accepted below thus follow their enums, and a case added there needs no second entry here.
template <typename E>
DiagnosticCatalog::Set rawValues() {
    DiagnosticCatalog::Set set;
    for (E value : allCases<E>()) {
        set.insert(rawValue(value));
    }
    return set;
}

}  // namespace

// The name is spelled once here, and domains() inserts it through this function, so the two cannot
// drift apart.
const QString& DiagnosticCatalog::pitchErrorDomain() {
    static const QString domain = QStringLiteral("app.lumeret.Lumeret.pitch");
    return domain;
}

// Names of native error domains that may be kept. SupportReport::fromJson() drops a cause whose
// domain is missing here, so removing a name also removes such causes from reports already stored.
// The + joins the two sets, which lets names defined elsewhere sit beside the literals.
const DiagnosticCatalog::Set& DiagnosticCatalog::domains() {
    // The audio layer's earlier domain name stays, so histories and reports written before still read.
    static const Set set = makeSet({
        "NSCocoaErrorDomain", "NSPOSIXErrorDomain", "NSURLErrorDomain", "NSOSStatusErrorDomain", "SQLite", "PTSL",
        "Process", "com.apple.coreaudio.avfaudio", "AVFoundationErrorDomain",
    }) + Set{pitchErrorDomain(), NativeError::audioDomain};
    return set;
}

// Values accepted under the key "action". enums() copies this set, so a new action added here is
// accepted in exported entries without another change.
const DiagnosticCatalog::Set& DiagnosticCatalog::actions() {
    static const Set set = makeSet({
        "spot", "spot_all", "play_pause", "capture_spot", "session_directory", "render", "drag", "audio_load",
        "waveform", "scan", "search", "search_window", "index_import", "index_export", "list_import",
        "list_export", "database_open", "database_query", "relink", "refresh", "update_check", "launch",
        "support_export", "manual", "cleanup",
    });
    return set;
}

// Values accepted under the key "command". Spelling and case count: "GetTrackList" is listed,
// while "getTrackList" would be removed from an exported entry.
const DiagnosticCatalog::Set& DiagnosticCatalog::commands() {
    static const Set set = makeSet({
        "batch", "RegisterConnection", "GetPTSLVersion", "GetTimelineSelection", "SetTimelineSelection",
        "GetSessionSampleRate", "GetTrackList", "GetTimeAsType", "GetSessionPath", "GetSessionName",
        "ExportSessionInfoAsText", "Import", "ImportAudioToClipList", "SpotClipsByID", "SelectTracksByName",
        "SelectAllClipsOnTrack", "RenameTargetTrack", "Spot", "GetSessionAudioFormat", "HostReadyCheck",
        "InsertMedia", "capture", "open", "unknown",
    });
    return set;
}

// Keys whose values are of the numeric kind. This set lists names only and checks no value; kind()
// reports the type. Membership also lets a key appear in the event lines of a support report.
const DiagnosticCatalog::Set& DiagnosticCatalog::numericKeys() {
    static const Set set = makeSet({
        "attempt", "available_total", "bins", "channels", "count", "duration", "end", "exit", "exit_code", "id",
        "index", "key_code", "list_id", "location_samples", "native_code", "needed_total", "offset",
        "os_status", "pitch", "position", "record_channels", "sample_rate", "samples", "selected_track_count",
        "semitones", "session_rate", "source_rate", "start", "track_channels", "unreadable", "code",
        "extended_code", "json_index", "http_status", "duration_ms", "timeout_ms", "bytes", "frames", "terms",
        "filters", "libraries", "online_count", "offline_count", "dropped", "grouped", "signal",
        "imported_count", "completed_count", "failed_count", "expected_count", "selection_total",
        "selection_captured", "clock_delta_ms", "warning_count", "assigned_track_channels", "of", "helper_ms",
        "connect_ms", "launch_ms",
        // Keys recorded by the renderer, spot planning, Pro Tools link and main window.
        "response", "elapsed_ms", "layout_tag", "target_pid", "created_tracks", "reported_channels",
        "expected_channels", "actual_channels", "expected_clips", "actual_clips",
    });
    return set;
}

// Keys of the boolean kind. A name such as "manual" may also occur as a value elsewhere, as it
// does in actions(); keys and values are looked up in different sets, so the two do not clash.
const DiagnosticCatalog::Set& DiagnosticCatalog::booleanKeys() {
    static const Set set = makeSet({
        "caps_lock", "clip_id_api", "currently_playing", "detail", "has_range", "numeric_pad", "search_waiting",
        "was_playing", "translated", "available", "previous_available", "bookmark_stale", "writable",
        "session_loaded", "partial", "manual", "cache_hit", "source_unchanged", "warning",
        "selection_truncated", "is_repeat", "handled", "modifier_command", "modifier_option", "modifier_shift",
        "modifier_control", "client_created", "helper_launched", "ready",
        // Keys recorded by the renderer, spot planning and main window.
        "ascending", "favorite", "rendered", "range", "resampled", "source_owned", "source_in_destination",
        "reused_source", "verified",
    });
    return set;
}

// User actions under which an error can be reported. A report whose context is not listed falls
// back to "Support", so that entry has to stay. Several names contain spaces; these pass as
// context values here, but event lines leave such values out.
const DiagnosticCatalog::Set& DiagnosticCatalog::contexts() {
    static const Set set = makeSet({
        "Search", "Scan library", "Refresh libraries", "Add library", "Remove library", "Organize libraries",
        "Refresh file", "Relink file", "Spot", "Waveform", "Prepare Drag & Drop", "Playback", "Audition",
        "Prepare channel preview", "Launch", "Import index", "Export index", "Import sound list",
        "Export sound list", "Update favorite list", "Create sound list", "Rename sound list",
        "Delete sound list", "Load sound list", "Save sound list", "Discard sound-list changes",
        "Create library group", "Rename library", "Rename library group", "Delete library group",
        "Check for updates", "Clear temporary cache", "Support", "Recovered session",
    });
    return set;
}

// Keys whose values are free text, such as names and paths. exportEntry() removes them altogether,
// SupportReport::fromJson() drops them from stored error fields, and event lines do not list them.
// A new key that can carry a user's text belongs here.
const DiagnosticCatalog::Set& DiagnosticCatalog::opaqueKeys() {
    static const Set set = makeSet({
        "audio_files", "bridge_output", "error", "extension", "failure_message", "filename", "first",
        "first_responder", "from", "library", "name", "original_error", "output", "output_path", "path",
        "query", "render_directory", "selected_track", "selected_tracks", "session_path", "source_path",
        "staged_path", "to", "track_id", "track_name", "track_names",
        // Free text of the renderer, spot planning, Pro Tools link and main window: digests only.
        "sidebar_keys", "library_ids", "frame", "bars_beats", "list", "track", "track_ids", "destination_path",
        "create_error", "metadata_status", "os",
    });
    return set;
}

// Keys of the resource kind, kept apart from idKeys() so that kind() can tell the two types of
// identifier from each other.
const DiagnosticCatalog::Set& DiagnosticCatalog::resourceKeys() {
    static const Set set = makeSet({
        "resource", "resource_id", "source_resource_id", "output_resource_id", "track_resource_id",
        "library_resource_id",
    });
    return set;
}

// Keys of the identifier kind. "session_id" is not among them: exportEntry() handles that key by
// itself and accepts it only as a UUID.
const DiagnosticCatalog::Set& DiagnosticCatalog::idKeys() {
    static const Set set = makeSet({
        "incident_id", "operation_id", "parent_operation_id", "launch_id", "child_id", "event_id",
        "selection_generation",
    });
    return set;
}

// Keys of the version kind. This set is also the main filter for the environment of a stored
// report, so a key added here becomes readable there as well. exportEntry() drops such a key when
// its value starts with "value#".
const DiagnosticCatalog::Set& DiagnosticCatalog::versionKeys() {
    static const Set set = makeSet({
        "version", "ptsl_version", "pro_tools_version", "reaper_version", "bridge_version", "build",
        "issue_code", "os_version", "os_build", "source_revision",
    });
    return set;
}

// Categories an exported entry may name. exportEntry() copies a listed category over unchanged; an
// unlisted one does not cause the entry to be rejected.
const DiagnosticCatalog::Set& DiagnosticCatalog::categories() {
    static const Set set = makeSet({
        "diagnostic", "lifecycle", "window", "selection", "playback", "waveform", "keyboard", "transfer",
        "favorites", "search", "library", "support", "scan",
    });
    return set;
}

// Names of the events that can be exported or shown. An entry with any other name is rejected as a
// whole by exportEntry() and by the event lines of a report, so a new event stays out of both
// until it is listed here. Removing or renaming one likewise hides entries already recorded under
// the old name.
const DiagnosticCatalog::Set& DiagnosticCatalog::events() {
    static const Set set = makeSet({
        "spot_progress_started", "spot_progress_shown", "spot_progress_hidden", "command_intent",
        "batch_intent", "batch_child", "batch_terminal", "ptsl_spot_verification_unavailable",
        "ptsl_new_track_edl_verified", "add_folder_selected", "add_panel_cancelled", "add_panel_ignored",
        "add_panel_presented", "add_panel_unavailable", "app_launch", "app_launch_failed", "app_terminate",
        "apple_event_fast_preflight_fallback", "apple_event_media_staged", "apple_event_spot_sent",
        "apple_event_spot_verified", "audio_engine_start_failed", "audio_load_failed", "audio_load_requested",
        "audio_load_succeeded", "audio_load_superseded", "audio_seek_fallback", "audition_mouse_released",
        "cache_cleanup_failed", "channels_changed", "database_renamed", "diagnostic_clock_changed",
        "diagnostic_environment", "diagnostic_logging_gap", "diagnostic_main_thread_delayed",
        "diagnostic_main_thread_recovered", "diagnostic_recovered_session", "diagnostic_stage",
        "drag_render_failed", "drag_render_ready", "drag_render_requested", "empty_audio_rejected",
        "favorite_toggled", "file_refresh_failed", "focus_changed", "library_availability_checked",
        "library_selection_changed", "library_volume_changed", "main_window_ready", "metadata_partial",
        "operation_finished", "operation_started", "operation_step", "pitch_changed", "playback_completed",
        "playback_ignored", "playback_paused", "playback_seek", "playback_start_failed", "playback_started",
        "playback_stopped", "playback_toggle", "preferences_migrated", "ptsl_batch_result",
        "ptsl_command_result", "ptsl_helper_started", "ptsl_transport_fallback", "ptsl_transport_prewarm",
        "ptsl_host_not_ready_retry", "ptsl_host_ready_probe", "ptsl_host_ready_recovered",
        "ptsl_import_failure_detail", "ptsl_import_operation", "ptsl_legacy_spot_verification_unavailable",
        "ptsl_legacy_spot_verified", "ptsl_new_track_created", "ptsl_new_track_focus_failed",
        "ptsl_new_track_name_ambiguous", "ptsl_new_track_renamed", "ptsl_new_track_route",
        "ptsl_new_track_selection_mismatch", "ptsl_new_track_spotted", "ptsl_permission_retry_staged",
        "ptsl_session_path_resolved", "ptsl_spot_context_captured", "ptsl_spot_context_failed",
        "ptsl_spot_failed", "ptsl_spot_result", "ptsl_timeline_converted", "reaper_command_result",
        "recent_write_failed", "scan_failed", "scan_finished", "scan_started", "scan_unreadable",
        "search_completed", "search_preview_ready", "search_started", "search_waiting", "shortcut_candidate",
        "shortcut_dispatch", "shortcut_key", "sound_offline", "sound_selected", "spot_all_selected_mismatch",
        "spot_all_selected_track_assignment", "spot_channel_mismatch", "spot_render_failed",
        "spot_render_routed", "spot_requested", "spot_stereo_mono_assignment", "storage_migrated",
        "storage_migration_failed", "support_context_captured", "support_issue_created",
        "support_snapshot_created", "transfer_output_create_failed", "ui_error_presented",
        "update_check_failed", "waveform_cache_state", "waveform_cache_write_failed", "waveform_failed",
        "waveform_generation_failed", "waveform_ready", "waveform_requested", "window_focus_changed",
        "window_frame_saved",
        // Recorded by the renderer, spot planning and Pro Tools link.
        "apple_event_metadata_conform_fell_back", "apple_event_permission_granted",
        "apple_event_prehost_media_ready", "dialogue_wav_prepared", "metadata_wav_conform_fell_back",
        "metadata_wav_prepared", "mp3_pcm_prepared", "ptsl_new_track_create_reconciled",
        "ptsl_new_track_removed", "ptsl_new_track_split", "ptsl_rejected_media_removed",
        "ptsl_session_path_skipped", "ptsl_surround_track_created", "spot_clip_count_mismatch",
        "spot_prepared_audio_retained", "spot_track_mismatch", "transfer_prerender_finished",
    });
    return set;
}

// Maps each enumerated key to the values it may have. exportEntry() removes a key whose value is
// not in its set and keeps the rest of the entry, so a new value has to be added here before it
// can be exported. The map is filled in a lambda because some sets are copied from entries
// inserted earlier, which makes the order of those insertions matter.
const QHash<QString, DiagnosticCatalog::Set>& DiagnosticCatalog::enums() {
    static const QHash<QString, Set> map = [] {
        QHash<QString, Set> m;
        m.insert(QStringLiteral("area"), rawValues<DiagnosticArea>());
        m.insert(QStringLiteral("stage"), rawValues<DiagnosticStage>());
        m.insert(QStringLiteral("phase"), makeSet({
            "before", "after",
        }));
        m.insert(QStringLiteral("origin"), makeSet({
            "results", "pinned", "player", "menu", "keyboard", "unknown",
        }));
        m.insert(QStringLiteral("window_category"), makeSet({
            "main", "modal", "other", "none",
        }));
        // This key takes its values from the DiagnosticReason enum; the separate key "reason"
        // further down has a list of its own, and neither accepts the other's values on its
        // behalf.
        m.insert(QStringLiteral("reason_code"), rawValues<DiagnosticReason>());
        // These four sets are shared with other code through their own functions, so an edit there
        // changes both the direct checks and the values accepted under these keys.
        m.insert(QStringLiteral("action"), actions());
        m.insert(QStringLiteral("command"), commands());
        m.insert(QStringLiteral("domain"), domains());
        m.insert(QStringLiteral("context"), contexts());
        // SupportReport::fromJson() lets this key through by name, in addition to the version
        // keys.
        m.insert(QStringLiteral("architecture"), makeSet({
            "arm64", "x86_64", "unknown",
        }));
        m.insert(QStringLiteral("destination"), makeSet({
            "new_track", "current_track",
        }));
        m.insert(QStringLiteral("legacy_method"), makeSet({
            "ptsl", "appleEvents",
        }));
        // "transfer_mode" below has the same three values in a list of its own, so a change to one
        // does not reach the other.
        m.insert(QStringLiteral("destination_mode"), makeSet({
            "normal", "proToolsSession", "customFolder",
        }));
        // Both spellings of a format are listed where two are accepted, since "wav" does not match
        // "wave" and nothing here folds case.
        m.insert(QStringLiteral("format"), makeSet({
            "wav", "wave", "aif", "aiff", "mp3", "m4a", "flac", "caf",
        }));
        m.insert(QStringLiteral("operation"), makeSet({
            "CopyAudio", "AddAudio", "ConvertAudio", "spot_current", "spot_new", "drag_render",
        }));
        m.insert(QStringLiteral("state"), makeSet({
            "key", "resigned", "playing", "paused", "stopped",
        }));
        m.insert(QStringLiteral("target"), makeSet({
            "proTools", "reaper", "none",
        }));
        m.insert(QStringLiteral("transfer_mode"), makeSet({
            "normal", "proToolsSession", "customFolder",
        }));
        // "unverified", "unknown" and "partial" are separate outcomes, so a result that was
        // neither a success nor a failure need not be recorded as one of them.
        m.insert(QStringLiteral("outcome"), makeSet({
            "success", "failure", "cancelled", "superseded", "partial", "unknown", "timeout", "abandoned",
            "unverified",
        }));
        m.insert(QStringLiteral("evidence"), makeSet({
            "observed", "cached", "inferred", "unknown",
        }));
        m.insert(QStringLiteral("cache"), makeSet({
            "hit", "miss", "invalid", "write_failed",
            // The renderer's delivery steps.
            "published", "alias", "alias-uid",
        }));
        m.insert(QStringLiteral("storage_kind"), makeSet({
            "local", "removable", "network", "unknown",
        }));
        m.insert(QStringLiteral("host_status"), makeSet({
            "Completed", "Failed", "Queued", "InProgress", "unknown",
        }));
        m.insert(QStringLiteral("endpoint"), makeSet({
            "official_manifest",
        }));
        m.insert(QStringLiteral("transport"), makeSet({
            "process", "persistent",
        }));
        m.insert(QStringLiteral("prewarm_trigger"), makeSet({
            "pro_tools_activated", "app_activated",
        }));
        m.insert(QStringLiteral("fallback_reason"), makeSet({
            "helper_missing", "unsupported_arguments", "launch_failed", "no_hello", "start_backoff",
            "helper_not_running", "write_failed", "helper_rejected", "helper_exited", "unreadable_reply",
            "lost_read_only", "bridge_missing", "prewarm_timeout", "prewarm_failed", "helper_unreadable",
            "helper_foreign_owner", "helper_writable_by_others",
        }));
        // A shorter list than that of "focus_kind" below: "search", "waveform" and "pinned" are
        // valid there but not under this key.
        m.insert(QStringLiteral("focus"), makeSet({
            "text", "results", "player", "modal", "other",
        }));
        m.insert(QStringLiteral("shortcut_action"), makeSet({
            "addLibrary", "rescanLibrary", "focusSearch", "clearSearch", "toggleFavorite", "playPause",
            "revealFile", "spot", "spotAllSelected", "spotNewTrack", "spotAllSelectedNewTrack",
            "spotFillSelection", "prepareDrag", "pinSound", "shortcuts",
        }));
        m.insert(QStringLiteral("focus_kind"), makeSet({
            "search", "text", "results", "waveform", "pinned", "player", "modal", "other",
        }));
        // Copies the set stored under "focus_kind", so it has to come after that insertion. In the
        // reverse order value() would return an empty set, and every "previous_focus_kind" would
        // be removed on export.
        m.insert(QStringLiteral("previous_focus_kind"), m.value(QStringLiteral("focus_kind")));
        m.insert(QStringLiteral("shortcut_decision"), makeSet({
            "text_input", "dispatched", "repeat_ignored", "modal_blocked", "not_handled",
        }));
        m.insert(QStringLiteral("key_kind"), makeSet({
            "space", "binding",
        }));
        m.insert(QStringLiteral("playback_origin"), makeSet({
            "keyboard", "player", "autoplay", "seek", "preview", "unknown",
        }));
        m.insert(QStringLiteral("reason"), makeSet({
            "no_loaded_file", "empty_range", "invalid_track_response", "no_selected_tracks", "superseded",
            "cancelled", "edl_confirmed", "no_clip_at_expected_position", "edl_unreadable", "invalid_ixml",
            "incomplete_track_list",
            // Reasons of the add-library panel, the spot checks and the dialogue renderer.
            "missing_window", "already_presented", "spatial_layout", "dialogue_wav_unavailable",
        }));
        m.insert(QStringLiteral("route"), makeSet({
            "edl_first", "fallback", "aborted",
        }));
        m.insert(QStringLiteral("validation_rule"), makeSet({
            "legacy_media_preparation_failed", "metadata_inspection_failed", "pitch_with_metadata",
            "metadata_transform_unsupported", "unsupported_version", "missing_columns", "duplicate_library_id",
            "unknown_library", "directory_as_file", "negative_size", "non_finite_number", "source_changed",
            "immutable_write_requested", "no_format_version", "invalid_utf8", "missing_value", "unsafe_table",
            "invalid_absolute_path", "not_regular_file", "json_too_large", "unsupported_list_version",
            "invalid_list_name", "live_index_selected", "external_paths_unapproved",
        }));
        m.insert(QStringLiteral("json_field"), makeSet({
            "formatVersion", "name", "paths", "format_version",
        }));
        m.insert(QStringLiteral("decoding_kind"), makeSet({
            "type_mismatch", "value_not_found", "key_not_found", "data_corrupted",
        }));
        // The folder an unused Lumeret folder was set aside as, by the name the migration gives it.
        m.insert(QStringLiteral("set_aside"), makeSet({
            "Lumeret (empty, set aside)",
        }));
        m.insert(QStringLiteral("boot_stage"), makeSet({
            "consent", "preferences", "database", "services", "window", "ready", "terminate",
        }));
        // Keys recorded by the search binding, waveform view, renderer and spot engine.
        m.insert(QStringLiteral("scope"), makeSet({
            "all", "favorites", "recent",
        }));
        // Accepted column names are case-sensitive and mix styles: "sampleRate" passes here,
        // although the numeric key of similar meaning is "sample_rate".
        m.insert(QStringLiteral("sort_column"), makeSet({
            "default", "filename", "description", "notes", "keywords", "designer", "location", "microphone",
            "library", "ucsCategory", "ucsSubcategory", "ucsCatID", "ucsSubID", "ucsFXName", "ucsIntExt",
            "duration", "channels", "channelNames", "sampleRate", "bitDepth", "format", "scene", "take", "path",
            "useCount",
        }));
        m.insert(QStringLiteral("accuracy"), makeSet({
            "exact", "fastPreview", "fast",
        }));
        m.insert(QStringLiteral("media_location"), makeSet({
            "session_audio_files", "custom_folder",
        }));
        m.insert(QStringLiteral("placed_by"), makeSet({
            "import",
        }));
        m.insert(QStringLiteral("metadata"), makeSet({
            "container_tags_not_preserved",
        }));
        // The sound output in the diagnostic environment; "audio_output" has a rule of its own.
        m.insert(QStringLiteral("audio_backend"), makeSet({
            "pulseaudio", "pipewire", "null",
        }));
        m.insert(QStringLiteral("audio_output"), makeSet({
            "none",
        }));
        // The host status of a Pro Tools command result, under the key that result uses.
        m.insert(QStringLiteral("status"), m.value(QStringLiteral("host_status")));
        return m;
    }();
    return map;
}

// Tells which type of value a key holds. The table is built once from all the sets; a key found in
// none of them, such as "sequence", gives KeyKind::none.
DiagnosticCatalog::KeyKind DiagnosticCatalog::kind(const QString& key) {
    static const QHash<QString, KeyKind> kinds = [] {
        QHash<QString, KeyKind> map;
        // insert() replaces an existing entry, so if a key stood in two sets the one added later
        // would win. Enumerated keys come after the other sets and would take precedence over
        // them.
        const auto add = [&map](const Set& keys, KeyKind kind) {
            for (const QString& key : keys) {
                map.insert(key, kind);
            }
        };
        add(numericKeys(), KeyKind::numeric);
        add(booleanKeys(), KeyKind::boolean);
        add(opaqueKeys(), KeyKind::opaque);
        add(resourceKeys(), KeyKind::resource);
        add(idKeys(), KeyKind::identifier);
        add(versionKeys(), KeyKind::version);
        for (auto it = enums().constBegin(); it != enums().constEnd(); ++it) {
            map.insert(it.key(), KeyKind::enumeration);
        }
        // Given the version kind here although versionKeys() does not contain it, so loops over
        // that set do not reach this key.
        map.insert(QStringLiteral("audio_backend_version"), KeyKind::version);
        return map;
    }();
    return kinds.value(key, KeyKind::none);
}

// Reads an optional sign followed by ASCII digits into 64 signed bits. Empty text, a lone sign,
// whitespace, any other character and a value out of range all give nullopt, so a caller can use
// it as a pure format check. "-12" gives -12, "+12" gives 12 and "12a" gives nothing.
std::optional<int64_t> DiagnosticCatalog::parseInteger(QStringView text) {
    qsizetype position = 0;
    bool negative = false;
    // The emptiness test must come first, because text[0] may not be read from an empty view.
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        position = 1;
    }
    // Catches both empty text, where the position is still 0, and a lone sign, where it is 1.
    if (position == text.size()) {
        return std::nullopt;
    }
    // Accumulated as a negative number so that the minimum value fits.
    int64_t value = 0;
    for (; position < text.size(); ++position) {
        const char16_t c = text[position].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c - u'0';
        // Tests for overflow before it can happen, since signed overflow is undefined. Division
        // rounds towards zero, which gives the exact bound: at -922337203685477580 a next digit of
        // 8 has that same number as its limit and passes, while 9 has the limit
        // -922337203685477579 and is refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
            return std::nullopt;
        }
        // The digit is subtracted because the total is negative: "12" goes from 0 to -1 and then
        // to -12.
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so "9223372036854775808" is refused here, while
        // the same digits with a minus sign are returned as they are.
        if (value == std::numeric_limits<int64_t>::min()) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

// Reduces a recorded entry to what may leave the application. A missing or invalid event, sequence
// or time, or an unsupported schema, rejects the entry as a whole; after these checks a bad detail
// costs only that detail. The input is not changed.
std::optional<DiagnosticDetails> DiagnosticCatalog::exportEntry(const DiagnosticDetails& entry) {
    if (entry.isEmpty()) {
        return std::nullopt;
    }
    const auto schema = entry.constFind(QStringLiteral("schema_version"));
    // An entry without a schema version is accepted and labelled "2" at the end. One with "1" is
    // refused.
    if (schema != entry.constEnd() && schema.value() != QLatin1String("2") && schema.value() != QLatin1String("3")) {
        return std::nullopt;
    }
    const auto event = entry.constFind(QStringLiteral("event"));
    if (event == entry.constEnd() || !events().contains(event.value())) {
        return std::nullopt;
    }
    const auto sequence = entry.constFind(QStringLiteral("sequence"));
    // Only the question whether the text parses matters here; the original text, not the number,
    // is put into the result below.
    if (sequence == entry.constEnd() || !parseInteger(sequence.value())) {
        return std::nullopt;
    }
    const auto time = entry.constFind(QStringLiteral("time"));
    if (time == entry.constEnd() || !DiagnosticClock::date(time.value())) {
        return std::nullopt;
    }

    // Works on a copy, because the iterators found above point into entry and are still read
    // further down. The opaque keys go before sanitising, so their text is not handed to the
    // sanitiser at all.
    DiagnosticDetails withoutOpaque = entry;
    for (const QString& key : opaqueKeys()) {
        withoutOpaque.remove(key);
    }
    DiagnosticDetails result = Diagnostics::sanitizedEventDetails(event.value(), withoutOpaque);
    // A second pass over the output, so that an opaque key is absent from the result whatever the
    // sanitiser returned.
    for (const QString& key : opaqueKeys()) {
        result.remove(key);
    }
    const auto reasons = enums().value(QStringLiteral("reason"));
    if (result.contains(QStringLiteral("reason")) && !reasons.contains(result.value(QStringLiteral("reason")))) {
        result.remove(QStringLiteral("reason"));
    }
    // Walks the table and not the result, so removing from the result does not disturb the loop,
    // and the lookup is made afresh for each key. With outcome "maybe" the outcome is removed and
    // the other details stay.
    for (auto it = enums().constBegin(); it != enums().constEnd(); ++it) {
        const auto found = result.constFind(it.key());
        if (found != result.constEnd() && !it.value().contains(found.value())) {
            result.remove(it.key());
        }
    }
    for (const QString& key : versionKeys()) {
        const auto found = result.constFind(key);
        // A version in this form no longer shows a version number, so the key is left out instead
        // of being exported with it.
        if (found != result.constEnd() && found.value().startsWith(QLatin1String("value#"))) {
            result.remove(key);
        }
    }
    // These three were checked on the original entry and are written last, so they appear in the
    // result exactly as recorded, whatever sanitising and filtering did to them.
    result.insert(QStringLiteral("event"), event.value());
    result.insert(QStringLiteral("sequence"), sequence.value());
    result.insert(QStringLiteral("time"), time.value());
    // Whatever the sanitiser left under this key is removed first. The original text returns only
    // if it is a UUID; otherwise the entry is exported without a session.
    result.remove(QStringLiteral("session_id"));
    const auto session = entry.constFind(QStringLiteral("session_id"));
    if (session != entry.constEnd() && DiagnosticText::isUUID(session.value())) {
        result.insert(QStringLiteral("session_id"), session.value());
    }
    const auto uptime = entry.constFind(QStringLiteral("uptime_ns"));
    // Text that does not fit 64 signed bits is not copied, but the entry itself is still exported.
    if (uptime != entry.constEnd() && parseInteger(uptime.value())) {
        result.insert(QStringLiteral("uptime_ns"), uptime.value());
    }
    const auto category = entry.constFind(QStringLiteral("category"));
    if (category != entry.constEnd() && categories().contains(category.value())) {
        result.insert(QStringLiteral("category"), category.value());
    }
    // The checks at the top leave three cases: "3" stays "3", while "2" and a missing version both
    // become "2". The result thus always states its schema.
    const bool schemaThree = schema != entry.constEnd() && schema.value() == QLatin1String("3");
    result.insert(QStringLiteral("schema_version"), schemaThree ? QStringLiteral("3") : QStringLiteral("2"));
    return result;
}

}  // namespace lumeret
