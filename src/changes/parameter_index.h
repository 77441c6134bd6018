// The key of one control as the projection knows it: a track key, a device
// key and a parameter name, compared exactly. The row writer enters every
// projected parameter under each key a change event may use for it; the
// change derivation looks events up by theirs.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

namespace tarrow {

struct ControlKey {
  std::string track;
  std::string device;
  std::string parameter;

  bool operator==(const ControlKey&) const = default;
};

struct ControlKeyHash {
  size_t operator()(const ControlKey& k) const noexcept {
    const std::hash<std::string> h;
    size_t seed = h(k.track);
    seed ^= h(k.device) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= h(k.parameter) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

// Control key to the id of its `parameters` row.
using ParameterIndex = std::unordered_map<ControlKey, std::string, ControlKeyHash>;

}  // namespace tarrow
