// The image-security section of the boot report: the default board's text, and the halt line a
// boot that stopped at ready to lock would show.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/report/boot_report.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/secure_boot_images.h"
#include "tests/scenario/report_samples.h"

namespace {

const emu::ReportContributor* SecurityContributor(const emu::Board& board) {
  for (const auto& c : board.reports)
    if (c.name == "imageSecurity") return &c;
  return nullptr;
}

TEST(SecurityReport, DefaultBoardShowsEveryRequestTheDeferredListAndReadyToLock) {
  emu::Platform platform(emu::DefaultBoard());
  platform.Boot();
  const std::string text = emu::RenderBootReport(scenario::Report(platform), platform.GetBoard());
  // Sizes that follow from the fixtures (certificate lengths vary with the keys the script made).
  const std::vector<uint8_t> db = scenario::SecureBootFixture("db.esl");
  uint32_t signatureSize;
  std::memcpy(&signatureSize, db.data() + 24, 4);
  const std::string dbSize = std::to_string(db.size());
  const std::string dbEntry = std::to_string(signatureSize);
  const std::string loaderSize = std::to_string(scenario::SecureBootFixture("driver-timestamped.efi").size());
  for (
      const std::string& line : std::vector<std::string>{
          "Image security (ImageSecurityDxe)",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): three lines of one entry
          "      path    PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Offset(0x0,0x5FF)\n"
          "      origin  plug-in PCI card, signed by an unrelated CA\n"
          "      outcome deferred (Access Denied)",
          "  Secure Boot: SecureBoot=1 AuditMode=0\n    db: " + dbSize +
              " bytes\n"
              "      X.509 /O=Board Vendor/CN=Board db CA  (owner {77FA9ABD-0359-4D32-BD60-28F4E78F784B}, at offset 28)",
          "      check   Pkcs7Operation 0x1: Security Violation - signer does not chain to /O=Board Vendor/CN=Board db CA\n"
          "      digests 3 Authenticode digest(s) computed\n"
          "      record  #0 action 1 (EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED), SHA-512 ",
          ": its SHA-256 digest is revoked in dbx",
          "      check   Pkcs7Operation 0x1: Security Violation - signed digest is not the image digest\n",
          "      record  #3 action 0 (EFI_IMAGE_EXECUTION_AUTH_UNTESTED): not a PE32/PE32+ image\n",
          "  Image execution information table (5 entries):\n"
          "    #0 action 1 (EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED), InfoSize 284\n"
          "       name        PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Offset(0x0,0x5FF)\n",
          "  DbMatchRecord: offset 28, SignatureSize " + dbEntry + " = db X.509 /O=Board Vendor/CN=Board db CA",
          "    MeasureDiskGpt PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0): Success, 1 partition(s)",
          "      path    PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)\n      outcome refused (Security Violation)",
          "      outcome admitted (Success)  (" + loaderSize + " bytes, boot policy)",
          "  Deferred images as GetImageInfo reports them [connect controllers]:\n"
          "    0: PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Offset(0x0,0x5FF)  BootOption=FALSE Image=null ImageSize=0",
          "    3: Not Found",
          "  Ready to lock: passed, no external image ran between end of DXE and ready to lock",
      })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n--- in ---\n" << text;
}

TEST(SecurityReport, AHaltReportedAtReadyToLockIsShown) {
  const emu::Board board = emu::DefaultBoard();
  const emu::ReportContributor* c = SecurityContributor(board);
  ASSERT_NE(c, nullptr);
  const nlohmann::json section = {
      {"requests", nlohmann::json::array()},
      {"deferredListings", nlohmann::json::array()},
      {"admissionChecks", nlohmann::json::array()},
      {"readyToLockHalt", {{"agent", "ImageSecurityDxe"}, {"type", "0x90000002"}, {"value", "0x3050007"}}},
      {"readyToLockReached", true},
      {"secureBoot", {{"SecureBoot", 1}, {"AuditMode", 0}, {"db", nullptr}, {"dbx", nullptr}, {"dbt", nullptr}}},
      {"executionInfo", nlohmann::json::array()},
      {"dbMatchRecord", nullptr},
      {"measurements", nlohmann::json::array()}};
  EXPECT_NE(c->render(section).find("Ready to lock: HALTED - ImageSecurityDxe reported 0x90000002/0x3050007"),
            std::string::npos);
}

}  // namespace
