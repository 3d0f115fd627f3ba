// The board's own boot: the boot manager reads "BootNext" and "BootOrder" from the variable
// store, boots the first option that loads and starts, passes over the ones it must not boot, and
// falls back to \EFI\BOOT\BOOTX64.EFI on the board's file systems when no option booted. The
// options and the ESP come from a board file, as a board's would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/boards/board_file.h"
#include "platform/boot/board.h"
#include "platform/boot/boot_manager.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/pe_runtime/image_loader.h"
#include "platform/report/boot_report.h"
#include "platform/services/text_output.h"
#include "platform/text/published_guids.h"
#include "platform/text/status_text.h"
#include "tests/images/console_text.h"

#ifndef DXE_FIRMWARE_DIR
#define DXE_FIRMWARE_DIR DXE_SOURCE_DIR "/build/firmware"
#endif

namespace {

using namespace emu;
namespace fs = std::filesystem;

constexpr const char* kPartition =
    "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6,0x800,0x3FF800)";

using image_tests::Narrow;

// The option as the tests name it: source, number (-1 none), LoadImage and StartImage answers or
// why it was passed over.
struct Expected {
  BootOptionSource source;
  int number;
  EFI_STATUS load, start;
  const char* notRun = "";
};

class BootManager : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("boot-manager-" + std::to_string(getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "esp" / "EFI" / "BOOT");
    fs::create_directories(dir_ / "esp" / "EFI" / "APP");
    const fs::path app = fs::path(DXE_FIRMWARE_DIR) / "test-apps" / "BootApp.efi";
    ASSERT_TRUE(fs::exists(app)) << "build the firmware preset first: " << DXE_FIRMWARE_DIR;
    fs::copy_file(app, dir_ / "esp" / "EFI" / "BOOT" / "BOOTX64.EFI");
    fs::copy_file(app, dir_ / "esp" / "EFI" / "APP" / "APP.EFI");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The audit board with the ESP on the fixed disk's partition, the boot manager on, and `extra`.
  std::unique_ptr<Platform> Boot(const std::string& extra, bool esp = true,
                                 std::function<void(Platform&)> before = nullptr) {
    const fs::path file = dir_ / "board.toml";
    std::ofstream out(file);
    // No provisioning boot: its policy drops a pending BootNext, as it must.
    out << "base = \"audit\"\ndescription = \"the audit board booting its options\"\n[provisioning]\ncaller = false\npolicy_flags = 0\n";
    if (esp) out << "[[block_devices]]\ndevice_path = '" << kPartition << "'\nesp = \"esp\"\n";
    out << extra;
    out.close();
    Board board;
    BoardFileError error;
    EXPECT_TRUE(LoadBoardFile(file.string(), &board, &error)) << error.Text();
    // Just before the boot manager: after the drivers' own ready-to-boot work.
    auto& after = board.stepsAfter[Phase::ReadyToBoot];
    if (before) after.insert(after.begin(), before);
    console_.clear();
    std::string* console = &console_;
    board.stepsAfter[Phase::ReadyToBoot].push_back([console](Platform& p) {
      if (const TextOutput* o = ConsoleTextOutput(p.GetCore())) *console = Narrow(o->Written());
    });
    auto platform = std::make_unique<Platform>(std::move(board), DriverKind::kImages);
    platform->Boot();
    report_ = BuildBootReport(*platform);
    return platform;
  }

  static std::string Option(int number, const std::string& path, const std::string& more = "") {
    return "[[boot_options]]\nnumber = " + std::to_string(number) + "\ndescription = \"option " +
           std::to_string(number) + "\"\ndevice_path = '" + kPartition + "/" + path + "'\n" + more;
  }

  void ExpectRuns(const std::vector<Expected>& expected) {
    const nlohmann::json& options = report_["sections"]["boot_manager"]["options"];
    ASSERT_EQ(options.size(), expected.size()) << options.dump(1);
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("option " + std::to_string(i));
      const Expected& e = expected[i];
      const nlohmann::json& o = options[i];
      EXPECT_EQ(o["source"], std::string(BootOptionSourceName(e.source)));
      if (e.number >= 0) {
        char number[5];
        std::snprintf(number, sizeof number, "%04X", e.number);
        EXPECT_EQ(o["number"], std::string(number));
      }
      EXPECT_EQ(o["not_run"], std::string(e.notRun)) << o.dump();
      if (*e.notRun == 0) {
        EXPECT_EQ(o["load"], StatusText(e.load)) << o.dump();
        EXPECT_EQ(o["start"], StatusText(e.start)) << o.dump();
      }
    }
  }

  fs::path dir_;
  std::string console_;
  nlohmann::json report_;
};

TEST_F(BootManager, BootsTheFirstOptionOfBootOrderThatLoadsAndStarts) {
  struct Case {
    const char* name;
    std::string board;
    std::vector<Expected> runs;
  } cases[] = {
      {"a missing file, then one that boots",
       Option(1, "\\EFI\\NONE\\NONE.EFI") + Option(2, "\\EFI\\APP\\APP.EFI") + Option(3, "\\EFI\\APP\\APP.EFI") +
           "[boot_manager]\nrun = true\n",
       {{BootOptionSource::kBootOrder, 1, EFI_NOT_FOUND, EFI_NOT_STARTED},
        {BootOptionSource::kBootOrder, 2, EFI_SUCCESS, EFI_SUCCESS}}},
      {"an option whose image fails is followed by the next",
       Option(1, "\\EFI\\APP\\APP.EFI", "optional_data = \"return\"\n") + Option(2, "\\EFI\\APP\\APP.EFI") +
           "[boot_manager]\nrun = true\n",
       {{BootOptionSource::kBootOrder, 1, EFI_SUCCESS, EFI_ABORTED},
        {BootOptionSource::kBootOrder, 2, EFI_SUCCESS, EFI_SUCCESS}}},
      {"BootOrder's own order, not the file's",
       Option(1, "\\EFI\\APP\\APP.EFI") + Option(2, "\\EFI\\APP\\APP.EFI") +
           "[boot_manager]\nrun = true\norder = [2, 1]\n",
       {{BootOptionSource::kBootOrder, 2, EFI_SUCCESS, EFI_SUCCESS}}},
      {"passed over: no variable, inactive, an application; then the removable-media path",
       Option(1, "\\EFI\\APP\\APP.EFI", "active = false\n") + Option(2, "\\EFI\\APP\\APP.EFI", "category = \"app\"\n") +
           "[boot_manager]\nrun = true\norder = [7, 1, 2]\n",
       {{BootOptionSource::kBootOrder, 7, 0, 0, "no such variable"},
        {BootOptionSource::kBootOrder, 1, 0, 0, "not active"},
        {BootOptionSource::kBootOrder, 2, 0, 0, "an application: not booted from BootOrder"},
        {BootOptionSource::kRemovableMedia, -1, EFI_SUCCESS, EFI_SUCCESS}}},
      {"no BootOrder at all: the removable-media path",
       "[boot_manager]\nrun = true\n",
       {{BootOptionSource::kRemovableMedia, -1, EFI_SUCCESS, EFI_SUCCESS}}},
      {"BootNext first, an application too",
       Option(1, "\\EFI\\APP\\APP.EFI") + Option(5, "\\EFI\\APP\\APP.EFI", "category = \"app\"\n") +
           "[boot_manager]\nrun = true\norder = [1]\nnext = 5\n",
       {{BootOptionSource::kBootNext, 5, EFI_SUCCESS, EFI_SUCCESS}}},
      {"BootNext that fails: then BootOrder",
       Option(1, "\\EFI\\APP\\APP.EFI") + Option(5, "\\EFI\\NONE.EFI") +
           "[boot_manager]\nrun = true\norder = [1]\nnext = 5\n",
       {{BootOptionSource::kBootNext, 5, EFI_NOT_FOUND, EFI_NOT_STARTED},
        {BootOptionSource::kBootOrder, 1, EFI_SUCCESS, EFI_SUCCESS}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = Boot(c.board);
    ExpectRuns(c.runs);
    const Variable* next = platform->GetCore().Variables().Find(u"BootNext", published::EFI_GLOBAL_VARIABLE);
    EXPECT_EQ(next, nullptr) << "BootNext is used once";
    // BootCurrent names the option that ran last.
    const Variable* current = platform->GetCore().Variables().Find(u"BootCurrent", published::EFI_GLOBAL_VARIABLE);
    const Expected& last = c.runs.back();
    if (last.number >= 0) {
      ASSERT_NE(current, nullptr);
      ASSERT_EQ(current->data.size(), 2u);
      EXPECT_EQ(current->data[0] | (current->data[1] << 8), last.number);
    }
    EXPECT_FALSE(platform->Halted());
    EXPECT_TRUE(platform->HasRun(Phase::VirtualAddressChange));
  }
}

TEST_F(BootManager, WithNothingToBootTheBootGoesOnAndTheReportSaysSo) {
  auto platform = Boot(Option(1, "\\EFI\\NONE.EFI") + "[boot_manager]\nrun = true\n", false);
  ExpectRuns({{BootOptionSource::kBootOrder, 1, EFI_NOT_FOUND, EFI_NOT_STARTED},
              {BootOptionSource::kRemovableMedia, -1, 0, 0, "no file system on the board"}});
  EXPECT_EQ(report_["sections"]["boot_manager"]["outcome"], std::string("no boot option booted"));
  EXPECT_FALSE(platform->Halted());
}

// Every variable call the boot manager makes can fail: a failed read passes the option over, a
// BootNext it cannot delete is not tried (it would be tried again on every boot), a BootCurrent
// it cannot write does not stop the option.
TEST_F(BootManager, FailedVariableCallsAreSurvivedAsTheyMustBe) {
  const std::string options = Option(1, "\\EFI\\APP\\APP.EFI") + Option(5, "\\EFI\\APP\\APP.EFI") +
                              "[boot_manager]\nrun = true\norder = [1]\nnext = 5\n";
  struct Case {
    const char* name;
    std::function<void(Platform&)> fault;
    std::vector<Expected> runs;
    EFI_STATUS bootCurrent;
  } cases[] = {
      {"Boot0005 unreadable",
       [](Platform& p) {
         p.GetCore().Variables().FailGet(u"Boot0005", published::EFI_GLOBAL_VARIABLE, EFI_DEVICE_ERROR);
       },
       {{BootOptionSource::kBootNext, 5, 0, 0, "GetVariable failed"},
        {BootOptionSource::kBootOrder, 1, EFI_SUCCESS, EFI_SUCCESS}},
       EFI_SUCCESS},
      {"BootNext not deleted",
       [](Platform& p) { p.GetCore().Variables().FailSet(1, EFI_DEVICE_ERROR); },
       {{BootOptionSource::kBootNext, 5, 0, 0,
         "BootNext could not be deleted: its option is not tried, so that it cannot loop"},
        {BootOptionSource::kBootOrder, 1, EFI_SUCCESS, EFI_SUCCESS}},
       EFI_SUCCESS},
      {"BootCurrent not written",
       [](Platform& p) { p.GetCore().Variables().FailSet(2, EFI_OUT_OF_RESOURCES); },
       {{BootOptionSource::kBootNext, 5, EFI_SUCCESS, EFI_SUCCESS}},
       EFI_OUT_OF_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = Boot(options, true, c.fault);
    ExpectRuns(c.runs);
    EXPECT_EQ(report_["sections"]["boot_manager"]["options"].back()["boot_current"], StatusText(c.bootCurrent));
    EXPECT_FALSE(platform->Halted());
  }
}

// A protocol the started image asks for and the board lacks: EFI_NOT_FOUND to the image, a line
// in the report naming the image and the protocol, and the boot goes on.
TEST_F(BootManager, AProtocolTheBoardLacksIsNotFoundAndReported) {
  auto platform =
      Boot(Option(1, "\\EFI\\APP\\APP.EFI", "optional_data = \"missing\"\n") + "[boot_manager]\nrun = true\n");
  ExpectRuns({{BootOptionSource::kBootOrder, 1, EFI_SUCCESS, EFI_NOT_FOUND},
              {BootOptionSource::kRemovableMedia, -1, EFI_SUCCESS, EFI_SUCCESS}});
  EXPECT_NE(console_.find("LocateProtocol answered 0x800000000000000E"), std::string::npos) << console_;
  const nlohmann::json& missing = report_["sections"]["boot_manager"]["missing_protocols"];
  ASSERT_EQ(missing.size(), 1u) << missing.dump(1);
  EXPECT_EQ(missing[0]["agent"], std::string("APP"));
  EXPECT_EQ(missing[0]["service"], std::string("LocateProtocol"));
  EXPECT_EQ(missing[0]["guid"], std::string("{0B5A7C1E-3D42-4F86-9E1A-5C7D2B3E4F60}"));
  const std::string text = RenderBootReport(report_, platform->GetBoard());
  EXPECT_NE(text.find("APP asked for"), std::string::npos) << text;
  EXPECT_NE(text.find("the board has none, EFI_NOT_FOUND"), std::string::npos) << text;
  EXPECT_FALSE(platform->Halted());
}

TEST_F(BootManager, BoardFileMistakesAreRefusedWithTheKey) {
  struct Case {
    const char* name;
    std::string text, key, message;
  } cases[] = {
      {"no number", "[[boot_options]]\ndescription = \"x\"\ndevice_path = '\\\\A.EFI'\n", "boot_options[0].number",
       "missing"},
      {"twice", Option(1, "\\A.EFI") + Option(1, "\\B.EFI"), "boot_options[1].number", "given twice"},
      {"bad path", "[[boot_options]]\nnumber = 1\ndescription = \"x\"\ndevice_path = 'Nope(1)'\n",
       "boot_options[0].device_path", "not a device path"},
      {"bad category", Option(1, "\\A.EFI", "category = \"driver\"\n"), "boot_options[0].category", "one of"},
      {"unknown key", "[boot_manager]\nrun = true\nordre = [1]\n", "boot_manager.ordre", "did you mean \"order\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "bad.toml";
    std::ofstream(file) << "base = \"audit\"\ndescription = \"a bad one\"\n" << c.text;
    Board board;
    BoardFileError error;
    EXPECT_FALSE(LoadBoardFile(file.string(), &board, &error));
    EXPECT_EQ(error.key, c.key) << error.Text();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.Text();
  }
}

}  // namespace
