// The releases in the library database. A save writes one whole release tree
// in one transaction (the tracks, mixes and comments below it are replaced);
// covers and waveforms live in organizer cache files and the rows hold only
// their names. Files are deleted only after the transaction that removed
// their rows has committed. The audio a mix owns is deleted only when it lies
// inside the organizer's "imports" folder: the flag that marks it comes from
// the page, so a path anywhere else is never touched.
#pragma once

#include "release/release_records.h"
#include "storage/storage.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kEmptyReleaseId = "Organizer project id cannot be empty.";

// A mix's fine waveform is about half a megabyte of text, so the list the page
// opens with leaves it out (keeping `waveformPoints`, which says one is
// stored) and the page asks for each one as it draws it.
enum class WaveformLoad { Full, None };

// On an open connection, with the organizer folder.
std::expected<void, std::string> store_release(Connection& conn, const OrganizerProject& release,
                                               const std::filesystem::path& organizer_folder);
std::expected<std::vector<OrganizerProject>, std::string> load_releases(
    Connection& conn, const std::filesystem::path& organizer_folder, WaveformLoad waveforms = WaveformLoad::Full);
std::expected<void, std::string> remove_release(Connection& conn, std::string_view release_id,
                                                const std::filesystem::path& organizer_folder);

// The same, each on a connection of its own to the library of `storage`.
std::expected<void, std::string> save_release(const Storage& storage, const OrganizerProject& release);
std::expected<std::vector<OrganizerProject>, std::string> list_releases(const Storage& storage,
                                                                        WaveformLoad waveforms = WaveformLoad::Full);
// The stored waveform channels of one mix; none when the mix or its file is
// unknown or unreadable (the page then measures the mix again).
std::expected<std::optional<std::vector<std::string>>, std::string> read_mix_waveform(const Storage& storage,
                                                                                      std::string_view bounce_id);
std::expected<void, std::string> delete_release(const Storage& storage, std::string_view release_id);

}  // namespace tarrow
