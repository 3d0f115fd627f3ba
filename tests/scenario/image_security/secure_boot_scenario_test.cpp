// Secure Boot on the booted boards: the default board's refusals in the image execution
// information table byte by byte (digests as osslsigncode computes them), DbMatchRecord, the
// exported table; the audit board admitting everything and recording every step; and the
// project's own built driver image, signed at test time by sbsign with a fresh key, admitted
// through a "db" made by efitools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/report/artifact_export.h"
#include "platform/report/boot_report.h"
#include "platform/text/device_path_display.h"
#include "platform/services/device_path_builder.h"
#include "platform/areas/image_security/image_loads.h"
#include "support/uefi/image_authentication.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/secure_boot_images.h"
#include "tests/scenario/report_samples.h"

namespace {

using emu::DevicePathBuilder;
using emu::Phase;
using emu::Platform;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr EFI_GUID kDbMatchRecordGuid = Guid("6683d10c-cf6e-4914-b5b4-ab8ed7370ed7");
constexpr EFI_GUID kPartition = Guid("1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6");

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// What osslsigncode calculates as the Authenticode digest of a file.
std::vector<uint8_t> OsslsigncodeDigest(const std::string& file) {
  const scenario::CommandRun run = scenario::RunCommand("osslsigncode verify -in " + file + " 2>&1");
  const std::string marker = "Calculated message digest : ";
  const size_t at = run.out.find(marker);
  if (at == std::string::npos) return {};
  const size_t start = at + marker.size();
  std::string hex = run.out.substr(start, run.out.find_first_of(" \n", start) - start);
  for (char& c : hex) c = static_cast<char>(std::tolower(c));
  return FromHex(hex);
}
std::string FixtureFile(const std::string& name) {
  return std::string(DXE_SOURCE_DIR) + "/tests/fixtures/secure_boot/" + name;
}

std::vector<uint8_t> OneEntryList(const EFI_GUID& type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> list(44 + data.size(), 0);
  std::memcpy(list.data(), &type, 16);
  const uint32_t sizes[] = {static_cast<uint32_t>(44 + data.size()), 0, static_cast<uint32_t>(16 + data.size())};
  std::memcpy(list.data() + 16, sizes, 12);
  std::memcpy(list.data() + 44, data.data(), data.size());
  return list;
}

std::vector<uint8_t> Utf16Z(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (char c : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(c), 0});
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// One entry as the driver writes it: Action, InfoSize, name, device path, signature list.
std::vector<uint8_t> Entry(uint32_t action, const std::vector<uint8_t>& path, const std::vector<uint8_t>& list) {
  const std::string name = emu::DevicePathText(path);
  std::vector<uint8_t> entry(8);
  const std::vector<uint8_t> n = Utf16Z(name);
  const uint32_t infoSize = static_cast<uint32_t>(8 + n.size() + path.size() + list.size());
  std::memcpy(entry.data(), &action, 4);
  std::memcpy(entry.data() + 4, &infoSize, 4);
  entry.insert(entry.end(), n.begin(), n.end());
  entry.insert(entry.end(), path.begin(), path.end());
  entry.insert(entry.end(), list.begin(), list.end());
  return entry;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> PartitionFile(const char16_t* name) {
  return DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x17, 0)
      .Sata(0, 0xFFFF, 0)
      .HardDrive(1, 0x800, 0x3FF800, kPartition)
      .File(name)
      .Bytes();
}

TEST(SecureBootScenario, TheDefaultBoardRecordsEachRefusalAndPublishesTheAdmittingDbEntry) {
  Platform platform(emu::DefaultBoard());
  platform.Boot();
  ASSERT_TRUE(platform.GetCore().Faults().empty());
  // The refusals: the card's ROM (unrelated CA: SHA-512 of the image, as for every image nothing
  // admits), the unsigned diagnostics application, the network driver changed after signing, the
  // TE recovery stub (unparsable: action 0, no list), the old loader revoked by its SHA-256.
  const std::vector<uint8_t> rom = DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Pci(0, 0).Offset(0, 0x5FF).Bytes();
  const std::vector<uint8_t> diagnostics = PartitionFile(u"\\EFI\\Tools\\Diag.efi");
  const std::vector<uint8_t> oldLoader = PartitionFile(u"\\EFI\\Old\\Loader.efi");
  const std::vector<uint8_t> network = PartitionFile(u"\\EFI\\Drivers\\Net.efi");
  const std::vector<uint8_t> stubEntry = Entry(0, PartitionFile(u"\\EFI\\Tools\\Stub.efi"), {});
  const std::vector<uint8_t> romEntry =
      Entry(1, rom, OneEntryList(EFI_CERT_SHA512_GUID, OsslsigncodeDigest(FixtureFile("driver-sha512.efi"))));
  const std::vector<uint8_t> loaderEntry =
      Entry(1, oldLoader, OneEntryList(EFI_CERT_SHA256_GUID, OsslsigncodeDigest(FixtureFile("app64-signed.efi"))));

  const auto* table =
      static_cast<const uint8_t*>(platform.GetCore().FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID));
  ASSERT_NE(table, nullptr);
  uint64_t count;
  std::memcpy(&count, table, 8);
  ASSERT_EQ(count, 5u);
  size_t at = 8;
  EXPECT_EQ(std::vector<uint8_t>(table + at, table + at + romEntry.size()), romEntry);
  at += romEntry.size();
  uint32_t diagnosticsSize;
  std::memcpy(&diagnosticsSize, table + at + 4, 4);
  const std::vector<uint8_t> diagnosticsHead = Entry(1, diagnostics, {});
  EXPECT_EQ(diagnosticsSize, diagnosticsHead.size() + 44 + 64);
  EXPECT_EQ(std::memcmp(table + at + 8, diagnosticsHead.data() + 8, diagnosticsHead.size() - 8), 0);
  EXPECT_EQ(std::memcmp(table + at + diagnosticsHead.size(), &EFI_CERT_SHA512_GUID, 16), 0);
  at += diagnosticsSize;
  uint32_t networkSize;
  std::memcpy(&networkSize, table + at + 4, 4);
  EXPECT_EQ(networkSize, Entry(1, network, {}).size() + 44 + 64);
  at += networkSize;
  EXPECT_EQ(std::vector<uint8_t>(table + at, table + at + stubEntry.size()), stubEntry);
  at += stubEntry.size();
  EXPECT_EQ(std::vector<uint8_t>(table + at, table + at + loaderEntry.size()), loaderEntry);
  at += loaderEntry.size();

  // DbMatchRecord: the board's CA, the first entry of "db" (its SignatureOwner at offset 28).
  const auto* record = static_cast<const uint8_t*>(platform.GetCore().FindConfigurationTable(kDbMatchRecordGuid));
  ASSERT_NE(record, nullptr);
  const std::vector<uint8_t> db = scenario::SecureBootFixture("db.esl");
  uint32_t signatureSize;
  std::memcpy(&signatureSize, db.data() + 24, 4);
  const uint32_t expected[] = {28, signatureSize};
  EXPECT_EQ(std::memcmp(record, expected, 8), 0);
  EXPECT_EQ(signatureSize, 16 + scenario::SecureBootFixture("db-ca.der").size());

  // The export holds the table's bytes.
  const std::string dir = ::testing::TempDir() + "/secure-boot-export";
  fs::remove_all(dir);
  std::string error;
  ASSERT_TRUE(emu::ExportBootArtifacts(platform, scenario::Report(platform), dir, &error)) << error;
  EXPECT_EQ(ReadFile(dir + "/image-execution-info.bin"), std::vector<uint8_t>(table, table + at));
}

TEST(SecureBootScenario, TheAuditBoardAdmitsEveryImageAndRecordsEveryStep) {
  Platform platform(emu::AuditBoard());
  platform.Boot();
  const json s = scenario::Report(platform)["sections"]["imageSecurity"];
  std::map<std::string, std::vector<uint32_t>> actions;  // by image name
  for (const json& e : s["executionInfo"]) actions[e["name"].get<std::string>()].push_back(e["action"]);
  for (const json& r : s["requests"]) {
    if (r["kind"] != "load" || r["phase"] == "end of DXE") continue;
    EXPECT_EQ(r["outcome"], "admitted (Success)") << r["label"];
  }
  const std::string romName = "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Offset(0x0,0x5FF)";
  // Its signer certificate (9), three digests nothing admits (9); the closing refusal is a duplicate.
  EXPECT_EQ(actions[romName], (std::vector<uint32_t>{9, 9, 9, 9}));
  // The old loader: its SHA-256 digest is in "dbx" (12), which already forbids its signature.
  EXPECT_EQ(actions[emu::DevicePathText(PartitionFile(u"\\EFI\\Old\\Loader.efi"))],
            (std::vector<uint32_t>{9, 12, 9, 9}));
  // The update driver, admitted by its signer (10).
  const std::string update = "Fv(6E3C6A31-9D7F-4B5C-8F23-580A4F1E2D7B)/FvFile(9C1D7E24-5B62-4E19-B8A3-4F721CE569D7)";
  EXPECT_EQ(actions[update], (std::vector<uint32_t>{10, 9, 9, 9}));
  // The unsigned diagnostics application: three digests.
  EXPECT_EQ(actions[emu::DevicePathText(PartitionFile(u"\\EFI\\Tools\\Diag.efi"))], (std::vector<uint32_t>{9, 9, 9}));
  EXPECT_TRUE(platform.GetCore().Faults().empty());
}

// A fresh key, the project's driver image signed with it by sbsign, "db" made from the certificate by
// cert-to-efi-sig-list; the image loaded from the fixed disk at ready to boot.
TEST(SecureBootScenario, TheProjectsOwnDriverImageSignedBySbsignIsAdmittedAndItsDigestIsOsslsigncodes) {
  const std::string image = std::string(DXE_SOURCE_DIR) + "/build/firmware/ImageSecurityDxe.efi";
  if (!fs::exists(image)) GTEST_SKIP() << "no firmware build";
  if (std::system("command -v sbsign >/dev/null && command -v cert-to-efi-sig-list >/dev/null") != 0)
    GTEST_SKIP() << "sbsigntool or efitools not installed";
  const std::string dir = ::testing::TempDir() + "/own-image";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const scenario::CommandRun made = scenario::RunCommand(
      "cd " + dir +
      " && openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout k.key -out k.crt"
      " -subj '/CN=Test Signer' >/dev/null 2>&1 && sbsign --key k.key --cert k.crt --output signed.efi " +
      image + " >/dev/null 2>&1 && cert-to-efi-sig-list k.crt db.esl >/dev/null 2>&1 && echo ok");
  ASSERT_EQ(made.out, "ok\n");
  const std::vector<uint8_t> signedImage = ReadFile(dir + "/signed.efi");
  const std::vector<uint8_t> db = ReadFile(dir + "/db.esl");

  emu::Board board = emu::DefaultBoard();
  board.setup.push_back([db](Platform& platform) {
    const UINT32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                              EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
    platform.GetCore().Variables().Put(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, attributes, db);
  });
  auto log = std::make_shared<emu::ImageRequestLog>();
  const std::vector<uint8_t> path = PartitionFile(u"\\EFI\\Drivers\\Own.efi");
  board.steps[Phase::ReadyToBoot].push_back(
      emu::LoadImageStep(log, Phase::ReadyToBoot, "own driver", "disk", path, signedImage));
  board.steps[Phase::ReadyToBoot].push_back(emu::LoadImageStep(log, Phase::ReadyToBoot, "own driver, unsigned", "disk",
                                                               PartitionFile(u"\\EFI\\Drivers\\Raw.efi"),
                                                               ReadFile(image)));
  Platform platform(board);
  platform.Boot();
  ASSERT_EQ(log->requests.size(), 2u);
  // "db" holds only the fresh certificate, and no digest: the signature admitted it.
  EXPECT_EQ(log->requests[0].status, EFI_SUCCESS);
  EXPECT_EQ(log->requests[1].status, EFI_ACCESS_DENIED);
  // Admitted by operation 1, which succeeds only when the digest the driver computed is the one
  // sbsign signed; osslsigncode calculates that same digest from the file.
  const scenario::CommandRun verify = scenario::RunCommand("osslsigncode verify -in " + dir + "/signed.efi 2>&1");
  const std::vector<uint8_t> expected = OsslsigncodeDigest(dir + "/signed.efi");
  ASSERT_EQ(expected.size(), 32u);
  EXPECT_NE(verify.out.find("Current message digest    : " +
                            [&] {
                              std::string hex;
                              char b[3];
                              for (uint8_t c : expected) {
                                std::snprintf(b, sizeof b, "%02X", c);
                                hex += b;
                              }
                              return hex;
                            }()),
            std::string::npos)
      << verify.out;
}

}  // namespace

namespace {

// The platform without its signature service when verification is armed: every external image
// is refused and recorded with action 13, the OS loader too.
TEST(SecureBootScenario, WithoutTheSignatureServiceEveryExternalImageIsRefused) {
  emu::Board board = emu::DefaultBoard();
  board.setup.push_back([](Platform& platform) {
    emu::Core& core = platform.GetCore();
    const EFI_GUID service = Guid("5f87ba17-957d-433d-9e15-c0e7c8798899");
    EFI_HANDLE handle = nullptr;
    UINTN size = sizeof handle;
    void* interface = nullptr;
    ASSERT_EQ(core.BootServices()->LocateHandle(ByProtocol, &service, nullptr, &size, &handle), EFI_SUCCESS);
    ASSERT_EQ(core.BootServices()->HandleProtocol(handle, &service, &interface), EFI_SUCCESS);
    ASSERT_EQ(core.BootServices()->UninstallProtocolInterface(handle, &service, interface), EFI_SUCCESS);
  });
  Platform platform(board);
  platform.Boot();
  const json s = scenario::Report(platform)["sections"]["imageSecurity"];
  size_t refused = 0;
  for (const json& r : s["requests"])
    if (r["kind"] == "load" && r["phase"] != "end of DXE" && r["origin"] != "") {
      if (r["label"] == "graphics option ROM" || r["label"] == "chipset driver" || r["label"] == "storage driver")
        continue;
      EXPECT_EQ(r["outcome"], "refused (Access Denied)") << r["label"];
      ++refused;
    }
  EXPECT_EQ(refused, 7u);  // three loaded again, the network driver, the stub, the old and the new OS loader
  ASSERT_EQ(s["executionInfo"].size(), 7u);
  for (const json& e : s["executionInfo"]) {
    EXPECT_EQ(e["action"], 13);
    EXPECT_TRUE(e["signature"].is_null());
  }
  EXPECT_TRUE(s["dbMatchRecord"].is_null());
}

}  // namespace

namespace {

// "SecureBoot" 0 and "AuditMode" 0: once deferral is over every external image runs, nothing is
// recorded, and the refused-elsewhere images are measured like the others.
TEST(SecureBootScenario, WithSecureBootOffEveryImageRunsUnrecorded) {
  emu::Board board = emu::DefaultBoard();
  board.setup.push_back([](Platform& platform) {
    platform.GetCore().Variables().Put(u"SecureBoot", EFI_GLOBAL_VARIABLE,
                                       EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {0});
  });
  Platform platform(board);
  platform.Boot();
  const json s = scenario::Report(platform)["sections"]["imageSecurity"];
  for (const json& r : s["requests"])
    if (r["kind"] == "load" && r["phase"] != "end of DXE") EXPECT_EQ(r["outcome"], "admitted (Success)") << r["label"];
  EXPECT_TRUE(s["executionInfo"].empty());
  EXPECT_TRUE(s["dbMatchRecord"].is_null());
  size_t images = 0;
  for (const json& m : s["measurements"]) images += m["member"] == "MeasurePeImage";
  EXPECT_EQ(images, 7u);  // the TE stub too: the reader accepts it
}

}  // namespace
