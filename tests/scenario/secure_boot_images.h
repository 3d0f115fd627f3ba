// The Secure Boot fixtures (tests/fixtures/secure_boot, made by make_fixtures.sh and, for the
// timestamps past 2038, make_timestamp_fixtures.sh with openssl, sbsign, osslsigncode and
// efitools) as a scenario test loads them onto a board.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace scenario {

inline std::vector<uint8_t> SecureBootFixture(const std::string& name) {
  std::ifstream in(std::string(DXE_SOURCE_DIR) + "/tests/fixtures/secure_boot/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace scenario
