// What the organizer's run, undo and recovery tests share: a snapshot of a
// folder's files, the library side kept in memory, and a messy folder of
// two loose songs to organize.
#pragma once

#include "organize/organize_projects.h"
#include "organize/storage_organize.h"
#include "organize_fixture.h"
#include "sets/set_paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarrow::test {

namespace fs = std::filesystem;

// Every regular file under a folder, by its path relative to it, with its
// size and CRC-32.
using Tree = std::map<std::string, std::pair<uint64_t, uint32_t>>;

inline Tree tree_of(const fs::path& folder) {
  Tree tree;
  if (!fs::exists(folder)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = test::read_bytes(e.path());
    const auto crc = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    tree[fs::relative(e.path(), folder).generic_string()] = {bytes.size(), crc};
  }
  return tree;
}

inline std::vector<std::string> names_of(const Tree& tree) {
  std::vector<std::string> names;
  for (const auto& [name, _] : tree) names.push_back(name);
  return names;
}

// The library side, kept in memory: which projects were moved, and a
// failure on demand.
class MemoryHistory final : public LibraryHistory {
 public:
  std::expected<void, std::string> history_move(std::string_view, uint64_t index, const PlannedProject&) override {
    if (fail_move) return std::unexpected(std::string("Failed to save the history move: disk I/O error"));
    moved.push_back(index);
    return {};
  }
  std::expected<void, std::string> history_undo(std::string_view, uint64_t index) override {
    if (fail_undo) return std::unexpected(std::string("Failed to put the history back: database is locked"));
    std::erase(moved, index);
    return {};
  }
  bool fail_move = false;
  bool fail_undo = false;
  std::vector<uint64_t> moved;
};

// Two loose songs: Alpha with a backup and a sample only it uses (moved),
// both with a sample they share (copied into each, kept in place).
// A reference as Live 11 writes it for a set saved outside a project:
// relative to the set's folder, with the absolute path beside it.
inline test::Ref shaped(const fs::path& set_folder, const std::string& relative) {
  return test::Ref{clean_path(set_folder / relative).string(), relative, 1};
}

struct MessyFolder {
  explicit MessyFolder(const fs::path& root) : music(root / "music") {
    touch(music / "Samples/shared.wav", "RIFF shared sample");
    touch(music / "loops/kick.wav", std::string(70'000, 'k'));
    write_live_set(music / "Alpha.als", {shaped(music, "Samples/shared.wav"), shaped(music, "loops/kick.wav")});
    write_live_set(music / "Alpha [2024-01-01 101010].als", {shaped(music, "./loops/kick.wav")});
    write_live_set(music / "Beta.als", {shaped(music, "Samples/shared.wav")});
  }
  OrganizePlan plan() const {
    auto plan = build_organize_plan(music.string(), std::nullopt, std::nullopt);
    EXPECT_TRUE(plan) << plan.error();
    return plan.value_or(OrganizePlan{});
  }
  fs::path music;
};

}  // namespace tarrow::test
