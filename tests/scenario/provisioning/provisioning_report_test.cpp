// The provisioning section of the boot report on the default board, and the option as created
// in the export (the store itself no longer holds it after ready to boot).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/boards/default_board.h"
#include "platform/report/artifact_export.h"
#include "platform/services/firmware_volume.h"
#include "platform/report/boot_report.h"
#include "tests/scenario/provisioning_scenario.h"
#include "tests/scenario/report_samples.h"

namespace {

TEST(ProvisioningReport, TheDefaultBoardShowsTheRequestTheOptionTheRestrictionAndTheDisplay) {
  emu::Platform platform(emu::DefaultBoard());
  platform.Boot();
  const nlohmann::json report = scenario::Report(platform);
  ASSERT_TRUE(report["sections"].contains("provisioning"));
  const nlohmann::json& s = report["sections"]["provisioning"];
  EXPECT_EQ(s["request"]["status"], "Success");
  EXPECT_EQ(s["option"]["variable"], "SysPrep0001");
  EXPECT_EQ(s["option"]["description"], "KavrelBoot");
  EXPECT_EQ(s["option"]["attributes"], 0x0B);
  EXPECT_EQ(s["option"]["sysprep_order"], "0001,0000");
  EXPECT_EQ(s["option"]["device_path"],
            "Fv(A8B1C6F2-3D94-4E7B-8C25-61F09E3AB418)/FvFile(658D56F0-4364-4721-B70E-732DDC8A2771)");
  EXPECT_EQ(s["restriction"]["OsIndicationsSupported"]["after"], "0x0000000000000014");
  EXPECT_EQ(s["restriction"]["ConIn"]["after"], "(empty: end node only)");
  EXPECT_EQ(s["restriction"]["pcd_549"]["after"], true);
  EXPECT_EQ(s["display"]["provisioning"]["resolution"], "800x600");
  EXPECT_EQ(s["display"]["provisioning"]["text"], "80x25");
  EXPECT_EQ(s["display"]["after_ready_to_boot"], s["display"]["before"]);
  EXPECT_EQ(s["after_ready_to_boot"]["sysprep_order"], "0000");
  EXPECT_EQ(s["after_ready_to_boot"]["option_present"], false);
  EXPECT_NE(emu::RenderBootReport(report, platform.GetBoard()).find("Provisioning boot (KavrelBootDxe)"),
            std::string::npos);
  EXPECT_EQ(emu::CountDriverFaults(report), 0u);
}

TEST(ProvisioningReport, TheExportHoldsTheOptionAsCreatedInEfivarfsForm) {
  emu::Platform platform(emu::DefaultBoard());
  platform.RunThrough(emu::Phase::AllDriversConnected);
  const auto created = scenario::Var(platform, u"SysPrep0001");
  ASSERT_TRUE(created.has_value());
  platform.Boot();
  const std::string dir = testing::TempDir() + "/provisioning_export";
  std::filesystem::remove_all(dir);
  std::string error;
  ASSERT_TRUE(emu::ExportBootArtifacts(platform, scenario::Report(platform), dir, &error)) << error;
  std::ifstream in(dir + "/provisioning/" + emu::EfivarfsName(u"SysPrep0001", EFI_GLOBAL_VARIABLE), std::ios::binary);
  ASSERT_TRUE(in.good());
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()), *created);
  // The store's own export reflects the end of the boot: the option is gone.
  EXPECT_FALSE(std::filesystem::exists(dir + "/variables/" + emu::EfivarfsName(u"SysPrep0001", EFI_GLOBAL_VARIABLE)));
  std::filesystem::remove_all(dir);
}

// A request that creates nothing is not shown as having created the board's own first option.
TEST(ProvisioningReport, ARefusedRequestShowsNoCreatedOption) {
  emu::Board board = emu::DefaultBoard();
  board.setup.push_back([](emu::Platform& p) {
    for (emu::FirmwareVolume* v : emu::InstalledVolumes(p.GetCore())) v->FailReadSection(EFI_NOT_FOUND);
  });
  emu::Platform platform(board);
  platform.Boot();
  const nlohmann::json report = scenario::Report(platform);
  const nlohmann::json& s = report["sections"]["provisioning"];
  EXPECT_EQ(s["request"]["status"], "Aborted");
  EXPECT_FALSE(s.contains("option") && !s["option"].is_null()) << s.dump(2);
  const std::string text = emu::RenderBootReport(report, platform.GetBoard());
  EXPECT_NE(text.find("no option was created"), std::string::npos) << text;
  EXPECT_EQ(text.find("still present"), std::string::npos) << text;
  const std::string dir = testing::TempDir() + "/provisioning_refused_export";
  std::filesystem::remove_all(dir);
  std::string error;
  ASSERT_TRUE(emu::ExportBootArtifacts(platform, report, dir, &error)) << error;
  EXPECT_FALSE(
      std::filesystem::exists(dir + "/provisioning/" + emu::EfivarfsName(u"SysPrep0000", EFI_GLOBAL_VARIABLE)));
  std::filesystem::remove_all(dir);
}

}  // namespace
