// Secure Boot verification on an emulated core: the signature service on OpenSSL, the databases
// as the board's authenticated variables, verification armed, and the image fixtures that
// tests/fixtures/secure_boot/make_fixtures.sh made with openssl, sbsign, osslsigncode and efitools.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/variable_store.h"
#include "platform/services/device_admission_service.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/signature_service.h"
#include "security/image_execution_info.h"
#include "security/secure_boot_verify.h"
#include "security/verifier_arming.h"
#include "support/frame/globals.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/runtime_services.h"
#include "tests/security/security_fixture.h"

namespace sectest {

// A little-endian field of an image or table built in a test, written or read in place.
template <class T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}
template <class T>
T Get(const std::vector<uint8_t>& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

inline std::string FixturePath(const std::string& name) {
  return std::string(DXE_SOURCE_DIR) + "/tests/fixtures/secure_boot/" + name;
}

inline std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One decoded entry of the image execution information table.
struct ExecutionEntry {
  UINT32 action = 0;
  UINT32 infoSize = 0;
  std::u16string name;
  std::vector<uint8_t> path;
  std::vector<uint8_t> list;  // the whole EFI_SIGNATURE_LIST, or empty
};

inline std::vector<ExecutionEntry> ExecutionTable(emu::Core& core) {
  std::vector<ExecutionEntry> entries;
  const auto* table = static_cast<const uint8_t*>(core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID));
  if (table == nullptr) return entries;
  uint64_t count;
  std::memcpy(&count, table, 8);
  size_t offset = 8;
  for (uint64_t i = 0; i < count; ++i) {
    ExecutionEntry e;
    std::memcpy(&e.action, table + offset, 4);
    std::memcpy(&e.infoSize, table + offset + 4, 4);
    size_t at = offset + 8;
    for (char16_t c; std::memcpy(&c, table + at, 2), at += 2, c != 0;) e.name.push_back(c);
    const std::vector<uint8_t> path =
        emu::CopyCheckedDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(table + at));
    e.path = path;
    at += path.size();
    e.list.assign(table + at, table + offset + e.infoSize);
    entries.push_back(e);
    offset += e.infoSize;
  }
  return entries;
}

// The one-entry list the verifier attaches: type, sizes, a zero owner, the data.
inline std::vector<uint8_t> OneEntryList(const EFI_GUID& type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> list(44 + data.size(), 0);
  std::memcpy(list.data(), &type, 16);
  const uint32_t listSize = 44 + data.size(), headerSize = 0, signatureSize = 16 + data.size();
  std::memcpy(list.data() + 16, &listSize, 4);
  std::memcpy(list.data() + 20, &headerSize, 4);
  std::memcpy(list.data() + 24, &signatureSize, 4);
  std::memcpy(list.data() + 44, data.data(), data.size());
  return list;
}

inline constexpr EFI_VARIABLE_ATTRIBUTES kAuthenticatedDatabase =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

class SecureBootFixture : public SecurityFixture {
 protected:
  void SetUp() override {
    SecurityFixture::SetUp();
    ASSERT_FALSE(EFI_ERROR(Enter()));
    service.Install(core);
    SetDatabase(u"db", Fixture("db.esl"));
    SetDatabase(u"dbt", Fixture("dbt.esl"));
    SetGlobal(u"SecureBoot", 1);
  }

  void SetDatabase(const char16_t* name, std::vector<uint8_t> data) {
    core.Variables().Put(name, EFI_IMAGE_SECURITY_DATABASE_GUID, kAuthenticatedDatabase, std::move(data));
  }
  void SetGlobal(const char16_t* name, uint8_t value) {
    core.Variables().Put(name, EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                         {value});
  }
  // Reads the settings and the service, as the trigger's installation does.
  void Arm() { ArmSecureBootVerification(nullptr, nullptr); }

  EFI_STATUS Verify(const std::vector<uint8_t>& image) {
    if (!armed_) {
      Arm();
      armed_ = true;
    }
    imageCopy = image;
    return SecureBootVerifyHandler(0, Dp(path), imageCopy.data(), imageCopy.size(), kFalse);
  }

  // The DbMatchRecord configuration table as {offset, size}, or {0, 0} when there is none.
  std::pair<uint32_t, uint32_t> DbMatch() {
    const auto* record = static_cast<const uint8_t*>(core.FindConfigurationTable(kDbMatchRecordGuid));
    if (record == nullptr) return {0, 0};
    uint32_t offset, size;
    std::memcpy(&offset, record, 4);
    std::memcpy(&size, record + 4, 4);
    return {offset, size};
  }

  emu::SignatureService service;
  std::vector<uint8_t> path = emu::DevicePathBuilder().File(u"\\EFI\\Test\\Image.efi").Bytes();
  std::vector<uint8_t> imageCopy;
  bool armed_ = false;
};

}  // namespace sectest
