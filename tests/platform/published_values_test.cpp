// The platform's own copy of the status codes, task priority levels, event types and memory
// types against the drivers' constants of the same names. The drivers' headers are compiled in
// for the values and read as text for the names, so that a constant a driver header adds
// without a platform counterpart is seen too.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/published_values.h"
#include "support/uefi/base.h"
#include "support/uefi/boot_services.h"
#include "support/uefi/load_option.h"
#include "support/uefi/memory.h"

namespace emu::test {
namespace {

namespace fs = std::filesystem;

struct Pair {
  uint64_t platform;
  uint64_t driver;
};

#define PAIR(name)                                                                   \
  {                                                                                  \
#name, { static_cast<uint64_t>(published::name), static_cast<uint64_t>(::name) } \
  }
#define FLAGS(name)                                \
  {                                                \
#name, { published::name.Value, ::name.Value } \
  }
// Every shared value by the drivers' name: the platform's and the drivers'.
const std::map<std::string, Pair>& Pairs() {
  static const std::map<std::string, Pair> pairs = {
      {"kEfiErrorBit", {published::kErrorBit, kEfiErrorBit}},
      PAIR(EFI_SUCCESS),
      PAIR(EFI_LOAD_ERROR),
      PAIR(EFI_INVALID_PARAMETER),
      PAIR(EFI_UNSUPPORTED),
      PAIR(EFI_BAD_BUFFER_SIZE),
      PAIR(EFI_BUFFER_TOO_SMALL),
      PAIR(EFI_NOT_READY),
      PAIR(EFI_DEVICE_ERROR),
      PAIR(EFI_WRITE_PROTECTED),
      PAIR(EFI_OUT_OF_RESOURCES),
      PAIR(EFI_VOLUME_CORRUPTED),
      PAIR(EFI_VOLUME_FULL),
      PAIR(EFI_NO_MEDIA),
      PAIR(EFI_MEDIA_CHANGED),
      PAIR(EFI_NOT_FOUND),
      PAIR(EFI_ACCESS_DENIED),
      PAIR(EFI_NO_RESPONSE),
      PAIR(EFI_NO_MAPPING),
      PAIR(EFI_TIMEOUT),
      PAIR(EFI_NOT_STARTED),
      PAIR(EFI_ALREADY_STARTED),
      PAIR(EFI_ABORTED),
      PAIR(EFI_ICMP_ERROR),
      PAIR(EFI_TFTP_ERROR),
      PAIR(EFI_PROTOCOL_ERROR),
      PAIR(EFI_INCOMPATIBLE_VERSION),
      PAIR(EFI_SECURITY_VIOLATION),
      PAIR(EFI_CRC_ERROR),
      PAIR(EFI_END_OF_MEDIA),
      PAIR(EFI_END_OF_FILE),
      PAIR(EFI_INVALID_LANGUAGE),
      PAIR(EFI_COMPROMISED_DATA),
      PAIR(EFI_WARN_UNKNOWN_GLYPH),
      PAIR(EFI_WARN_DELETE_FAILURE),
      PAIR(EFI_WARN_WRITE_FAILURE),
      PAIR(EFI_WARN_BUFFER_TOO_SMALL),
      PAIR(EFI_WARN_STALE_DATA),
      PAIR(TPL_APPLICATION),
      PAIR(TPL_CALLBACK),
      PAIR(TPL_NOTIFY),
      PAIR(TPL_HIGH_LEVEL),
      PAIR(EVT_TIMER),
      PAIR(EVT_RUNTIME),
      PAIR(EVT_NOTIFY_WAIT),
      PAIR(EVT_NOTIFY_SIGNAL),
      PAIR(EVT_SIGNAL_EXIT_BOOT_SERVICES),
      PAIR(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE),
      PAIR(EfiReservedMemoryType),
      PAIR(EfiLoaderCode),
      PAIR(EfiLoaderData),
      PAIR(EfiBootServicesCode),
      PAIR(EfiBootServicesData),
      PAIR(EfiRuntimeServicesCode),
      PAIR(EfiRuntimeServicesData),
      PAIR(EfiConventionalMemory),
      PAIR(EfiUnusableMemory),
      PAIR(EfiACPIReclaimMemory),
      PAIR(EfiACPIMemoryNVS),
      PAIR(EfiMemoryMappedIO),
      PAIR(EfiMemoryMappedIOPortSpace),
      PAIR(EfiPalCode),
      PAIR(EfiPersistentMemory),
      PAIR(EfiUnacceptedMemoryType),
      PAIR(EfiMaxMemoryType),
      FLAGS(LOAD_OPTION_ACTIVE),
      FLAGS(LOAD_OPTION_FORCE_RECONNECT),
      FLAGS(LOAD_OPTION_HIDDEN),
      FLAGS(LOAD_OPTION_CATEGORY),
      FLAGS(LOAD_OPTION_CATEGORY_BOOT),
      FLAGS(LOAD_OPTION_CATEGORY_APP),
  };
  return pairs;
}
#undef PAIR
#undef FLAGS

std::string ReadHeader(const char* name) {
  std::ifstream in(fs::path(DXE_SOURCE_DIR) / "support" / "uefi" / name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PublishedValues, PlatformAndDriversAgree) {
  for (const auto& [name, pair] : Pairs()) EXPECT_EQ(pair.platform, pair.driver) << name;
}

// Every constant of these families that the drivers' headers declare is paired above.
TEST(PublishedValues, EveryDriverConstantIsPaired) {
  struct Family {
    const char* header;
    const char* pattern;  // its first group is the name
    size_t atLeast;
  } families[] = {
      {"base.h", R"(inline\s+constexpr\s+EFI_STATUS\s+(\w+))", 38},
      {"base.h", R"(inline\s+constexpr\s+EFI_TPL\s+(\w+))", 4},
      {"boot_services.h", R"(inline\s+constexpr\s+EFI_EVENT_TYPE\s+(\w+))", 6},
      {"memory.h", R"(\b(Efi\w+)\s*=\s*\d+\s*,)", 17},
      {"load_option.h", R"(inline\s+constexpr\s+EFI_LOAD_OPTION_ATTRIBUTES\s+(\w+))", 6},
  };
  // A plain event has no type bit: the value is the absence of all, not a number of the
  // document's.
  const std::string unpaired = "EVT_NONE";
  for (const Family& f : families) {
    const std::string text = ReadHeader(f.header);
    const std::regex pattern(f.pattern);
    size_t found = 0;
    for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m, ++found) {
      const std::string name = (*m)[1];
      if (name == unpaired) continue;
      EXPECT_TRUE(Pairs().count(name)) << f.header << ": " << name << " has no platform value";
    }
    EXPECT_GE(found, f.atLeast) << f.header << ": " << f.pattern;
  }
}

}  // namespace
}  // namespace emu::test
