// The platform's own copy of the GUIDs it shares with the drivers, against the drivers'
// declarations as their source text reads: every GUID the drivers declare has a platform value
// under the same name, and the two agree digit for digit. The drivers' headers are read as text
// here, not compiled in, so that this test sees what the driver images are built from and the
// platform side stays its own.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/published_guids.h"

namespace emu::test {
namespace {

namespace fs = std::filesystem;

using Bytes = std::array<uint8_t, 16>;

// The 16 bytes of a GUID as it lies in memory: three little-endian fields, then eight bytes.
Bytes BytesOf(const EFI_GUID& guid) {
  Bytes b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(guid.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<uint8_t>(guid.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<uint8_t>(guid.Data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) b[8 + i] = guid.Data4[i];
  return b;
}

// The registry text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" as bytes in memory, read here on its
// own rather than by the conversion both sides compile with.
std::optional<Bytes> BytesOfText(const std::string& text) {
  static const std::regex form("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
  if (!std::regex_match(text, form)) return std::nullopt;
  auto hex = [&](size_t at, int digits) { return std::stoull(text.substr(at, digits), nullptr, 16); };
  Bytes b{};
  const uint64_t d1 = hex(0, 8), d2 = hex(9, 4), d3 = hex(14, 4);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(d1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<uint8_t>(d2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<uint8_t>(d3 >> (8 * i));
  b[8] = static_cast<uint8_t>(hex(19, 2));
  b[9] = static_cast<uint8_t>(hex(21, 2));
  for (int i = 0; i < 6; ++i) b[10 + i] = static_cast<uint8_t>(hex(24 + 2 * i, 2));
  return b;
}

std::string TextOf(const Bytes& b) {
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A source text with its comments and string and character literals blanked out, line breaks
// kept: what is left is code.
std::string CodeOnly(const std::string& text) {
  std::string out = text;
  enum { kCode, kLine, kBlock, kString, kChar } state = kCode;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i], next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case kCode:
        if (c == '/' && next == '/')
          state = kLine;
        else if (c == '/' && next == '*')
          state = kBlock;
        else if (c == '"')
          state = kString;
        else if (c == '\'')
          state = kChar;
        else
          continue;
        out[i] = ' ';
        continue;
      case kLine:
        if (c == '\n') state = kCode;
        break;
      case kBlock:
        if (c == '*' && next == '/') {
          out[i + 1] = ' ';
          ++i;
          state = kCode;
        }
        break;
      case kString:
      case kChar:
        if (c == '\\') {
          out[i] = ' ';
          if (i + 1 < out.size() && out[i + 1] != '\n') out[++i] = ' ';
          continue;
        }
        if ((state == kString && c == '"') || (state == kChar && c == '\'')) state = kCode;
        break;
    }
    if (out[i] != '\n') out[i] = ' ';
  }
  return out;
}

struct Declaration {
  std::string name;
  std::string text;  // the registry text as written
  std::string file;
};

// Every `EFI_GUID NAME = Guid("...")` of the drivers' UEFI declarations.
std::vector<Declaration> DriverDeclarations() {
  const fs::path dir = fs::path(DXE_SOURCE_DIR) / "support" / "uefi";
  static const std::regex definition(R"(\bEFI_GUID\s+(\w+)\s*=\s*Guid\s*\(\s*"([^"]*)\"\s*\))");
  static const std::regex any_use(R"(\bGuid\s*\(\s*")");
  static const std::regex in_assert(R"(static_assert\s*\(\s*GuidEquals\s*\(\s*Guid\s*\(\s*")");
  std::vector<Declaration> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = ReadFile(entry.path());
    const std::string file = entry.path().filename().string();
    size_t definitions = 0;
    for (std::sregex_iterator m(text.begin(), text.end(), definition), end; m != end; ++m, ++definitions)
      found.push_back({(*m)[1], (*m)[2], file});
    // Every GUID text in the file is one of the definitions (or the conversion's own check), so
    // a declaration written another way cannot slip past the comparison.
    auto count = [&text](const std::regex& pattern) {
      return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), {}));
    };
    EXPECT_EQ(count(any_use) - count(in_assert), definitions)
        << file << ": a GUID not declared as EFI_GUID NAME = Guid(\"...\")";
  }
  return found;
}

#define PLATFORM_GUID(name) \
  { #name, published::name }
// The platform's values by name.
const std::map<std::string, EFI_GUID>& PlatformGuids() {
  static const std::map<std::string, EFI_GUID> guids = {
      PLATFORM_GUID(EFI_GLOBAL_VARIABLE),
      PLATFORM_GUID(EFI_ACPI_20_TABLE_GUID),
      PLATFORM_GUID(ACPI_TABLE_GUID),
      PLATFORM_GUID(SMBIOS_TABLE_GUID),
      PLATFORM_GUID(SMBIOS3_TABLE_GUID),
      PLATFORM_GUID(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES),
      PLATFORM_GUID(EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE),
      PLATFORM_GUID(EFI_EVENT_GROUP_MEMORY_MAP_CHANGE),
      PLATFORM_GUID(EFI_EVENT_GROUP_READY_TO_BOOT),
      PLATFORM_GUID(EFI_HARDWARE_ERROR_VARIABLE_GUID),
      PLATFORM_GUID(EFI_CAPSULE_REPORT_GUID),
      PLATFORM_GUID(EFI_LOADED_IMAGE_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_DEVICE_PATH_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_PC_ANSI_GUID),
      PLATFORM_GUID(EFI_VT_100_GUID),
      PLATFORM_GUID(EFI_VT_100_PLUS_GUID),
      PLATFORM_GUID(EFI_VT_UTF8_GUID),
      PLATFORM_GUID(DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL),
      PLATFORM_GUID(DEVICE_PATH_MESSAGING_SAS),
      PLATFORM_GUID(EFI_VIRTUAL_DISK_GUID),
      PLATFORM_GUID(EFI_VIRTUAL_CD_GUID),
      PLATFORM_GUID(EFI_PERSISTENT_VIRTUAL_DISK_GUID),
      PLATFORM_GUID(EFI_PERSISTENT_VIRTUAL_CD_GUID),
      PLATFORM_GUID(EFI_DRIVER_BINDING_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_ADAPTER_INFORMATION_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_LOAD_FILE_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_FILE_INFO_ID),
      PLATFORM_GUID(EFI_BLOCK_IO_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_BLOCK_IO2_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_PCI_IO_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_USB_IO_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_DEBUGPORT_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_ACPI_TABLE_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_PXE_BASE_CODE_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_CERT_TYPE_PKCS7_GUID),
      PLATFORM_GUID(EFI_CERT_SHA256_GUID),
      PLATFORM_GUID(EFI_CERT_X509_GUID),
      PLATFORM_GUID(EFI_CERT_SHA1_GUID),
      PLATFORM_GUID(EFI_CERT_SHA384_GUID),
      PLATFORM_GUID(EFI_CERT_SHA512_GUID),
      PLATFORM_GUID(EFI_CERT_X509_SHA256_GUID),
      PLATFORM_GUID(EFI_CERT_X509_SHA384_GUID),
      PLATFORM_GUID(EFI_CERT_X509_SHA512_GUID),
      PLATFORM_GUID(EFI_IMAGE_SECURITY_DATABASE_GUID),
      PLATFORM_GUID(EFI_HASH_ALGORITHM_SHA1_GUID),
      PLATFORM_GUID(EFI_HASH_ALGORITHM_SHA256_GUID),
      PLATFORM_GUID(EFI_HASH_ALGORITHM_SHA384_GUID),
      PLATFORM_GUID(EFI_HASH_ALGORITHM_SHA512_GUID),
      PLATFORM_GUID(EFI_EVENT_NOTIFICATION_TYPE_BOOT_GUID),
      PLATFORM_GUID(EFI_DXE_SERVICES_TABLE_GUID),
      PLATFORM_GUID(EFI_HOB_LIST_GUID),
      PLATFORM_GUID(EFI_END_OF_DXE_EVENT_GROUP_GUID),
      PLATFORM_GUID(EFI_CPU_ARCH_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_SECURITY_ARCH_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_SECURITY2_ARCH_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_MP_SERVICES_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_FIRMWARE_FILE_SYSTEM2_GUID),
      PLATFORM_GUID(EFI_FIRMWARE_FILE_SYSTEM3_GUID),
      PLATFORM_GUID(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_RSC_HANDLER_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_PCD_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_SMBIOS_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_S3_SAVE_STATE_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_PCI_ENUMERATION_COMPLETE_GUID),
      PLATFORM_GUID(EFI_TCG2_PROTOCOL_GUID),
      PLATFORM_GUID(EFI_TCG_PROTOCOL_GUID),
      PLATFORM_GUID(ALL_DRIVERS_CONNECTED_PROTOCOL_GUID),
      PLATFORM_GUID(GRAPHICS_DRIVER_VERSION_PROTOCOL_GUID),
      PLATFORM_GUID(PLATFORM_DATA_AREA_PROTOCOL_GUID),
      PLATFORM_GUID(SIGNATURE_SERVICE_PROTOCOL_GUID),
      PLATFORM_GUID(MEASUREMENT_SERVICE_PROTOCOL_GUID),
      PLATFORM_GUID(DEVICE_ADMISSION_PROTOCOL_GUID),
      PLATFORM_GUID(VERIFIER_TRIGGER_PROTOCOL_GUID),
      PLATFORM_GUID(PROVISIONING_POLICY_PROTOCOL_GUID),
      PLATFORM_GUID(TOKEN_PCD_PROTOCOL_GUID),
      PLATFORM_GUID(PROVISIONING_REQUEST_PROTOCOL_GUID),
      PLATFORM_GUID(PROVISIONING_SERVICES_PROTOCOL_GUID),
      PLATFORM_GUID(PROVISIONING_APPLICATION_FILE_GUID),
      PLATFORM_GUID(PROVISIONING_TOGGLE_STATE_VARIABLE_GUID),
      PLATFORM_GUID(PHAT_VERSION_HOB_GUID),
      PLATFORM_GUID(PHAT_VERSION_INFO_TYPE_GUID),
      PLATFORM_GUID(BOARD_HEALTH_INFO_TYPE_GUID),
      PLATFORM_GUID(DEVICE_HEALTH_INFO_TYPE_A_GUID),
      PLATFORM_GUID(DEVICE_HEALTH_INFO_TYPE_B_GUID),
      PLATFORM_GUID(DEVICE_HEALTH_INFO_TYPE_C_GUID),
      PLATFORM_GUID(PHAT_REFRESH_GROUP_GUID),
      PLATFORM_GUID(MOTHER_BOARD_HEALTH_VARIABLE_GUID),
  };
  return guids;
}
#undef PLATFORM_GUID

TEST(PublishedGuids, EveryDriverGuidHasTheSamePlatformValue) {
  const std::vector<Declaration> drivers = DriverDeclarations();
  // The reading itself: a reader that found nothing would pass everything.
  ASSERT_GE(drivers.size(), 90u);
  std::set<std::string> seen;
  for (const Declaration& d : drivers) {
    SCOPED_TRACE(d.file + ": " + d.name);
    EXPECT_TRUE(seen.insert(d.name).second) << "declared twice";
    const std::optional<Bytes> driver = BytesOfText(d.text);
    ASSERT_TRUE(driver) << "\"" << d.text << "\" is no GUID";
    auto platform = PlatformGuids().find(d.name);
    ASSERT_NE(platform, PlatformGuids().end()) << "the platform has no value of its own";
    EXPECT_EQ(TextOf(BytesOf(platform->second)), TextOf(*driver)) << "platform (left) and driver (right) disagree";
    // One digit changed anywhere in the driver's text is seen: every digit takes part.
    for (size_t at = 0; at < d.text.size(); ++at) {
      if (d.text[at] == '-') continue;
      std::string changed = d.text;
      changed[at] = changed[at] == '0' ? '1' : '0';
      EXPECT_NE(*BytesOfText(changed), BytesOf(platform->second)) << "digit " << at << " not compared";
    }
  }
  // No stale platform names: every one pairs with a driver declaration.
  for (const auto& [name, guid] : PlatformGuids()) EXPECT_TRUE(seen.count(name)) << name << ": no driver declares it";
}

TEST(PublishedGuids, PlatformValuesAreDistinct) {
  std::map<Bytes, std::string> owner;
  for (const auto& [name, guid] : PlatformGuids()) {
    auto [it, fresh] = owner.emplace(BytesOf(guid), name);
    EXPECT_TRUE(fresh) << name << " has the value of " << it->second;
  }
}

// The platform installs and matches by its own copy: no platform or bootsim source names a
// driver's GUID constant except through that copy.
TEST(PublishedGuids, PlatformCodeUsesOnlyItsOwnCopy) {
  std::set<std::string> names;
  for (const Declaration& d : DriverDeclarations()) names.insert(d.name);
  const fs::path root(DXE_SOURCE_DIR);
  for (const char* tree : {"platform", "tools"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / tree)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      if (path.filename() == "published_guids.h") continue;
      const std::string code = CodeOnly(ReadFile(path));
      for (size_t at = 0; at < code.size();) {
        if (!std::isalpha(static_cast<unsigned char>(code[at])) && code[at] != '_') {
          ++at;
          continue;
        }
        size_t end = at;
        while (end < code.size() && (std::isalnum(static_cast<unsigned char>(code[end])) || code[end] == '_')) ++end;
        const std::string word = code.substr(at, end - at);
        constexpr std::string_view kQualifier = "published::";
        const bool qualified =
            at >= kQualifier.size() && code.compare(at - kQualifier.size(), kQualifier.size(), kQualifier) == 0;
        if (names.count(word) && !qualified) {
          const auto line = 1 + std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n');
          ADD_FAILURE() << fs::relative(path, root).string() << ":" << line << ": " << word
                        << " is the drivers' constant; use published::" << word;
        }
        at = end;
      }
    }
  }
}

}  // namespace
}  // namespace emu::test
