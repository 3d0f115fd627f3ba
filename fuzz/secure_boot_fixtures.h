// What the Secure Boot fuzz targets share: the signed images and signature lists the fixture
// script made, and a device path with no origin the verifier would exempt.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzzframe {

inline std::vector<uint8_t> SecureBootFixture(const char* name) {
  std::ifstream in(std::string(DXE_SOURCE_DIR) + "/tests/fixtures/secure_boot/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A file path node "a." and the end node.
inline constexpr uint8_t kExternalFilePath[] = {0x04, 0x04, 0x0A, 0x00, 'a', 0, '.', 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};

}  // namespace fuzzframe
