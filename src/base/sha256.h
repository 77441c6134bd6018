// SHA-256, fed in pieces, and its digest as lower-case hexadecimal: the name
// content-addressed files are stored and uploaded under.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarrow {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // The digest of everything fed; the hasher is not fed again afterwards.
  std::array<uint8_t, 32> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::span<const uint8_t> bytes);

std::string sha256_hex(std::string_view bytes);

}  // namespace tarrow
