// Board description files: every board of boards/ booted as a user boots it, a file that changes
// one of each kind of setting seen on the booted board, and every kind of bad file refused with
// its line and key before anything of it is applied.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/boards/default_board.h"
#include "platform/boards/board_file.h"
#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/areas/mtrr/default_board_mtrr.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/machine/controller_mailbox.h"
#include "platform/machine/machine.h"
#include "platform/machine/pci_expansion_rom.h"
#include "platform/services/graphics_output.h"
#include "platform/services/platform_data_area.h"
#include "platform/services/text_output.h"
#include "platform/services/board_setup_variables.h"
#include "platform/services/pcd_database.h"
#include "support/uefi/hob.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/mp_services.h"
#include "tests/scenario/board_file_fixture.h"
#include "tests/scenario/command_run.h"

namespace {

namespace fs = std::filesystem;

using BoardFiles = scenario::BoardFileFixture;

// The data of the first GUID HOB with this name in the HOB list the core handed over.
std::optional<std::vector<uint8_t>> GuidHob(emu::Platform& platform, const EFI_GUID& name) {
  const auto* p = static_cast<const uint8_t*>(platform.GetCore().FindConfigurationTable(EFI_HOB_LIST_GUID));
  while (p != nullptr) {
    EFI_HOB_GENERIC_HEADER h;
    std::memcpy(&h, p, sizeof h);
    if (h.HobType == 0xFFFF || h.HobLength < sizeof h) break;
    if (h.HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(p + 8, &name, sizeof name) == 0)
      return std::vector<uint8_t>(p + 24, p + h.HobLength);
    p += h.HobLength;
  }
  return std::nullopt;
}

// One well-formed signature list: type, list size 44, header size 0, signature size 16, and one
// signature (its owner only).
const std::string kOneSignatureList =
    std::string(16, '\x11') + std::string("\x2c\0\0\0\0\0\0\0\x10\0\0\0", 12) + std::string(16, '\x22');

TEST_F(BoardFiles, EveryBoardOfTheRepositoryBootsAsItsFileSays) {
  const auto boards = emu::ListBoardFiles(emu::BoardFileDirectory());
  ASSERT_GE(boards.size(), 5u);
  for (const auto& entry : boards) {
    SCOPED_TRACE(entry.path);
    emu::Board board;
    emu::BoardFileError error;
    ASSERT_TRUE(emu::LoadBoardFile(entry.path, &board, &error)) << error.Text();
    EXPECT_EQ(board.name, entry.name);
    EXPECT_EQ(board.description, entry.description);
    const scenario::CommandRun run = scenario::Bootsim("--board " + entry.path);
    // Only the board whose user answers N at the prompt ends powered off.
    EXPECT_EQ(run.status, entry.name == "memory-prompt-shutdown" ? 5 : 0) << run.out;
    EXPECT_NE(run.out.find("Board \"" + entry.name + "\": " + entry.description), std::string::npos) << run.out;
    // By name the same board.
    EXPECT_EQ(scenario::Bootsim("--board " + entry.name).status, run.status);
  }
}

// Setup mode and user mode as boards of their own: the platform key and the key exchange key come
// from their files (the .auth's authentication header dropped, its list kept), and the mode
// variables say which mode the board is in.
TEST_F(BoardFiles, SetupModeAndUserModeAreBoardsOfTheirOwn) {
  auto contents = [](const std::string& name) {
    std::ifstream in(std::string(DXE_SOURCE_DIR) + "/tests/fixtures/secure_boot/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const struct {
    const char* board;
    bool platformKey;
    uint8_t setupMode, secureBoot;
  } rows[] = {{"setup-mode", false, 1, 0}, {"user-mode", true, 0, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.board);
    emu::Board board;
    ASSERT_TRUE(emu::BoardByName(row.board, &board));
    emu::Platform platform(board);
    platform.Boot();
    const emu::VariableStore& vars = platform.GetCore().Variables();
    const emu::Variable* pk = vars.Find(u"PK", EFI_GLOBAL_VARIABLE);
    ASSERT_EQ(pk != nullptr, row.platformKey);
    if (pk != nullptr) {
      EXPECT_EQ(pk->data, contents("pk.esl"));
      EXPECT_NE(pk->attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, 0u);
    }
    ASSERT_NE(vars.Find(u"KEK", EFI_GLOBAL_VARIABLE), nullptr);
    EXPECT_EQ(vars.Find(u"KEK", EFI_GLOBAL_VARIABLE)->data, contents("kek.esl"));
    ASSERT_NE(vars.Find(u"SetupMode", EFI_GLOBAL_VARIABLE), nullptr);
    EXPECT_EQ(vars.Find(u"SetupMode", EFI_GLOBAL_VARIABLE)->data, std::vector<uint8_t>{row.setupMode});
    EXPECT_EQ(vars.Find(u"SecureBoot", EFI_GLOBAL_VARIABLE)->data, std::vector<uint8_t>{row.secureBoot});
    EXPECT_FALSE(platform.Halted());
  }
  // The .auth and the .esl of the same key give the same variable.
  Write("pk-esl.toml", "description = \"x\"\n[secure_boot]\npk = \"" + std::string(DXE_SOURCE_DIR) +
                           "/tests/fixtures/secure_boot/pk.esl\"\n");
  emu::Platform fromList(Load((dir_ / "pk-esl.toml").string()));
  fromList.Boot();
  ASSERT_NE(fromList.GetCore().Variables().Find(u"PK", EFI_GLOBAL_VARIABLE), nullptr);
  EXPECT_EQ(fromList.GetCore().Variables().Find(u"PK", EFI_GLOBAL_VARIABLE)->data, contents("pk.esl"));
}

TEST_F(BoardFiles, TheRepositoryBoardsAreTheOnesTheCodeDescribed) {
  emu::Board board;
  ASSERT_TRUE(emu::BoardByName("link-controllers", &board));
  const emu::ChipsetBoardConfig* c = emu::ChipsetConfig(board);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->linkControllers.size(), 2u);
  EXPECT_TRUE(c->linkControllers[0].linkDisabled);
  EXPECT_EQ(c->linkControllers[0].rootPortKind, 2);
  EXPECT_EQ(c->linkControllers[1].rootPortKind, 1);
  EXPECT_EQ(c->linkControllers[1].rootPortNumber, 3);
  EXPECT_EQ(c->linkControllers[1].securityLevel, 3);
  EXPECT_EQ(c->linkControllers[1].deviceId, 0x1136);
  EXPECT_EQ(c->dmaProtection, std::optional<uint8_t>(0));
  EXPECT_EQ(c->platformControllerDeviceId, std::optional<uint16_t>(0x5181));
  ASSERT_TRUE(emu::BoardByName("memory-prompt", &board));
  EXPECT_TRUE(emu::ChipsetConfig(board)->invalidMemoryPopulation);
  EXPECT_EQ(emu::ChipsetConfig(board)->keys.size(), 3u);
}

TEST_F(BoardFiles, EachKindOfSettingReachesTheBootedBoard) {
  Write("option.bin", std::string("\x01\x02\x03", 3));
  Write("db.esl", kOneSignatureList);
  const std::string path = Write("custom.toml", R"(
description = "a custom board"
base = "default"

[processors]
count = 4
disabled = [2]
variable_mtrr_count = 8
address_bits = 46

[memory]
top_of_upper = 0x880000000
top_of_upper_locked = false

[mtrrs]
variable = [ { base = 0, length = 0x80000000, type = "WB" }, { base = 0xFF000000, length = 0x1000000, type = "WP" } ]

[[pcds]]
token = 0x4321
uint32 = 7

[[variables]]
name = "BoardHex"
guid = "11111111-2222-3333-4444-555555555555"
attributes = ["NV", "BS"]
hex = "de ad be ef"

[[variables]]
name = "BoardText"
text = "hello"

[[variables]]
name = "BoardFile"
guid = "11111111-2222-3333-4444-555555555555"
file = "option.bin"

[[variables]]
name = "BoardSigned"
guid = "11111111-2222-3333-4444-555555555555"
attributes = ["NV", "BS", "RT", "AT"]
hex = "00"

[[setup_bytes]]
variable = "Setup"
offset = 100
value = 0x5A

[[hobs]]
guid = "99999999-8888-7777-6666-555555555555"
hex = "0102030405"

[[remove_protocols]]
guid = "3fdda605-a76e-4f46-ad29-12f4531b3d08"   # EFI_MP_SERVICES_PROTOCOL

[secure_boot]
db = "db.esl"
)");
  emu::Board board;
  emu::BoardFileError error;
  ASSERT_TRUE(emu::LoadBoardFile(path, &board, &error)) << error.Text();
  EXPECT_EQ(board.name, "custom");
  emu::Platform platform(board);
  platform.RunThrough(emu::Phase::ReadyToBoot);  // boot services still there to ask
  EXPECT_EQ(platform.GetMachine().CpuCount(), 4u);
  EXPECT_EQ(platform.GetMachine().CpuAt(0).Msr(0xFE) & 0xFF, 8u);  // MTRRcap VCNT
  EXPECT_EQ(platform.GetMachine().CpuAt(0).Msr(0x200), 0x6u);      // first pair: WB from 0
  EXPECT_EQ(platform.Pcd().Get32Value(0x4321), 7u);
  const EFI_GUID mine = Guid("11111111-2222-3333-4444-555555555555");
  emu::VariableStore& vars = platform.GetCore().Variables();
  ASSERT_NE(vars.Find(u"BoardHex", mine), nullptr);
  EXPECT_EQ(vars.Find(u"BoardHex", mine)->data, (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(vars.Find(u"BoardHex", mine)->attributes, 3u);
  ASSERT_NE(vars.Find(u"BoardText", EFI_GLOBAL_VARIABLE), nullptr);
  EXPECT_EQ(vars.Find(u"BoardText", EFI_GLOBAL_VARIABLE)->data, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0}));
  ASSERT_NE(vars.Find(u"BoardFile", mine), nullptr);
  EXPECT_EQ(vars.Find(u"BoardFile", mine)->data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(vars.Find(u"BoardSigned", mine)->attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
            EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS);
  ASSERT_NE(vars.Find(u"Setup", emu::kBoardSetupGuid), nullptr);
  EXPECT_EQ(vars.Find(u"Setup", emu::kBoardSetupGuid)->data.at(100), 0x5A);
  ASSERT_NE(vars.Find(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID), nullptr);
  EXPECT_EQ(vars.Find(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID)->data,
            std::vector<uint8_t>(kOneSignatureList.begin(), kOneSignatureList.end()));
  const EFI_GUID hob = Guid("99999999-8888-7777-6666-555555555555");
  const auto hobData = GuidHob(platform, hob);
  ASSERT_TRUE(hobData.has_value());
  ASSERT_GE(hobData->size(), 5u);  // padded to eight bytes
  EXPECT_EQ(std::vector<uint8_t>(hobData->begin(), hobData->begin() + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EFI_GUID mpGuid = EFI_MP_SERVICES_PROTOCOL_GUID;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EXPECT_EQ(platform.GetCore().BootServices()->LocateHandleBuffer(ByProtocol, &mpGuid, nullptr, &count, &handles),
            EFI_NOT_FOUND);
}

// The platform controller's mailbox failing from its tenth command: the driver reads nine
// registers, gives the table up, and publishes nothing; the chipset's other knobs reach its
// configuration.
TEST_F(BoardFiles, TheControllerMailboxAndTheChipsetKnobsComeFromTheFile) {
  const std::string path = Write("mailbox.toml", R"(
description = "a mailbox failing at the tenth command"
[controller_mailbox]
fault = "reports-error"
from_command = 10
registers = [ { offset = 0x1000, value = 0x12345678 } ]

[chipset]
aperture_size_code = 3
set_memory_attributes_answers = ["EFI_UNSUPPORTED", "EFI_SUCCESS"]
sideband_function_maps = [ { port = 0x82, value = 0x1032 } ]
)");
  emu::Board board;
  emu::BoardFileError error;
  ASSERT_TRUE(emu::LoadBoardFile(path, &board, &error)) << error.Text();
  const emu::ChipsetBoardConfig* c = emu::ChipsetConfig(board);
  EXPECT_EQ(c->apertureSizeCode, std::optional<uint8_t>(3));
  EXPECT_EQ(c->setMemoryAttributesAnswers, (std::vector<EFI_STATUS>{EFI_UNSUPPORTED, EFI_SUCCESS}));
  EXPECT_EQ(c->sidebandFunctionMaps.at(0x82), 0x1032u);
  emu::Platform platform(board);
  platform.Boot();
  const emu::ControllerMailbox* mailbox = emu::ControllerMailboxOf(platform.GetMachine());
  ASSERT_EQ(mailbox->Commands().size(), 10u);
  EXPECT_EQ(mailbox->RegisterValue(0x1000), 0x12345678u);
  EXPECT_EQ(emu::PlatformDataArea::Active()->ControllerRegisterTable(), 0u);
  EXPECT_TRUE(platform.GetCore().Faults().empty());
}

// A board whose mailbox fails boots clean: the driver gives the table up and its page back, so
// nothing of the board driver is left allocated that nothing refers to.
TEST_F(BoardFiles, ABoardWithAFailingMailboxBootsClean) {
  for (const char* fault : {"stays-busy", "reports-error"}) {
    SCOPED_TRACE(fault);
    const std::string path = Write("failing-mailbox.toml", std::string("description = \"a failing mailbox\"\n"
                                                                       "[controller_mailbox]\nfault = \"") +
                                                               fault + "\"\n");
    emu::Platform platform(Load(path));
    platform.Boot();
    EXPECT_EQ(emu::ControllerMailboxOf(platform.GetMachine())->Commands().size(), 1u);
    EXPECT_EQ(emu::PlatformDataArea::Active()->ControllerRegisterTable(), 0u);
    EXPECT_TRUE(platform.LeaksAtExitBootServices().empty());
    EXPECT_TRUE(platform.GetCore().Faults().empty());
  }
}

// The provisioning side from a file: the policy, its flags, the outside caller and its request,
// as the booted board's report shows them.
TEST_F(BoardFiles, TheProvisioningSideComesFromTheFile) {
  const struct {
    const char* what;
    const char* provisioning;
    const char* shown;
  } rows[] = {
      {"no policy", "policy = false", "no policy protocol: the driver runs with no policy flags"},
      {"other policy flags", "policy_flags = 0x40", "policy flags (byte 7): 0x40"},
      {"another request", "request = { enable = 1, flags = 0x40, value = 7 }",
       "RequestProvisioningBoot(enable 1, flags 0x40, value 0x07)"},
      {"no caller", "caller = false", "no provisioning request was made"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path =
        Write("provisioning.toml", std::string("description = \"x\"\n[provisioning]\n") + row.provisioning + "\n");
    const scenario::CommandRun run = scenario::Bootsim("--board " + path);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(row.shown), std::string::npos) << run.out;
  }
}

// Each kind of service fault a file names, armed at driver entry and seen by whoever calls the
// service next.
TEST_F(BoardFiles, EachServiceFaultOfTheFileIsArmedOnTheBootedBoard) {
  const struct {
    const char* what;
    const char* fault;
    std::function<void(emu::Platform&)> check;
  } rows[] = {
      {"an unreadable variable", "kind = \"variable-read\"\nname = \"Setup\"\nguid = \"setup\"",
       [](emu::Platform& p) {
         UINTN size = 0;
         EFI_GUID guid = emu::kBoardSetupGuid;
         EXPECT_EQ(p.GetCore().SystemTable()->RuntimeServices->GetVariable(const_cast<CHAR16*>(u"Setup"), &guid,
                                                                           nullptr, &size, nullptr),
                   EFI_DEVICE_ERROR);
       }},
      {"a refused boot-script write", "kind = \"s3-write\"\nstatus = \"EFI_OUT_OF_RESOURCES\"",
       [](emu::Platform& p) {
         const auto& calls = emu::ChipsetPartsOf(p)->saveState.Calls();
         ASSERT_FALSE(calls.empty());
         EXPECT_EQ(calls.front().status, EFI_OUT_OF_RESOURCES);
       }},
      {"a graphics mode that cannot be set", "kind = \"graphics-set-mode\"\nmode = 3",
       [](emu::Platform& p) {
         EFI_GRAPHICS_OUTPUT_PROTOCOL* g = emu::ConsoleGraphicsOutput(p.GetCore())->Protocol();
         EXPECT_EQ(g->SetMode(g, 3), EFI_DEVICE_ERROR);
       }},
      {"a text attribute that cannot be set", "kind = \"text-set-attribute\"",
       [](emu::Platform& p) {
         EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* t = emu::ConsoleTextOutput(p.GetCore())->Protocol();
         EXPECT_EQ(t->SetAttribute(t, 0x07), EFI_DEVICE_ERROR);
       }},
      {"console key reads failing", "kind = \"console-read\"\ncount = 2",
       [](emu::Platform& p) {
         EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = p.GetCore().SystemTable()->ConIn;
         EFI_INPUT_KEY key{};
         EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_DEVICE_ERROR);
         EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_DEVICE_ERROR);
         EXPECT_NE(in->ReadKeyStroke(in, &key), EFI_DEVICE_ERROR);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = Write("fault.toml", std::string("description = \"x\"\n[[faults]]\n") + row.fault + "\n");
    emu::Board board;
    emu::BoardFileError error;
    ASSERT_TRUE(emu::LoadBoardFile(path, &board, &error)) << error.Text();
    emu::Platform platform(board);
    platform.RunThrough(emu::Phase::ReadyToBoot);  // boot services still there to call
    row.check(platform);
  }
  // The variable store's sizes from the file.
  const std::string path = Write("store.toml", "description = \"x\"\n[variable_store]\nmax_variable_size = 64\n");
  emu::Board board;
  emu::BoardFileError error;
  ASSERT_TRUE(emu::LoadBoardFile(path, &board, &error)) << error.Text();
  emu::Platform platform(board);
  platform.RunThrough(emu::Phase::DriverEntry);
  EFI_GUID guid = Guid("11111111-2222-3333-4444-555555555555");
  std::vector<uint8_t> big(100, 1);
  EXPECT_EQ(platform.GetCore().SystemTable()->RuntimeServices->SetVariable(
                const_cast<CHAR16*>(u"Big"), &guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                big.size(), big.data()),
            EFI_INVALID_PARAMETER);  // larger than the store takes
  EXPECT_EQ(platform.GetCore().SystemTable()->RuntimeServices->SetVariable(
                const_cast<CHAR16*>(u"Big"), &guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 32,
                big.data()),
            EFI_SUCCESS);
}

TEST_F(BoardFiles, FaultsAndBootsComeFromTheFileToo) {
  const std::string path = Write("faulty.toml", R"(
description = "one allocation failing"
[[faults]]
kind = "allocation"
k = 1
)");
  emu::Board board;
  emu::BoardFileError error;
  ASSERT_TRUE(emu::LoadBoardFile(path, &board, &error)) << error.Text();
  emu::Platform platform(board);
  platform.Boot();
  EXPECT_EQ(platform.GetCore().FailedAllocations().size(), 1u);
  // --boots keeps the non-volatile variables of the file's board from one boot to the next.
  const std::string kept = Write("kept.toml", R"(
description = "a variable the first boot puts"
[[variables]]
name = "KeptOnce"
hex = "01"
)");
  const scenario::CommandRun run = scenario::Bootsim("--board " + kept + " --boots 2 --json");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(nlohmann::json::parse(run.out)["boots"].size(), 2u);
  EXPECT_NE(run.out.find("KeptOnce"), std::string::npos);
}

// A memory type the processor would refuse with #GP (2, 3, 7 and up) in any MTRR type field of
// the file: refused with its line and key, as every other value out of range.
TEST_F(BoardFiles, AReservedMemoryTypeInAnMtrrIsRefused) {
  const char* const kFixedOk =
      "0x0606060606060606, 0x0606060606060606, 0, 0x0505050505050505, "
      "0x0505050505050505, 0x0505050505050505, 0x0505050505050505, "
      "0x0505050505050505, 0x0505050505050505, 0x0505050505050505";
  const std::string fixedByte2 =
      std::string("description = \"x\"\n[mtrrs]\nfixed = [\n  0x0606060606060602,\n  ") + kFixedOk + "\n]\n";
  const std::string fixedLastByte =
      std::string("description = \"x\"\n[mtrrs]\nfixed = [\n  ") + kFixedOk + ",\n  0x0705050505050505\n]\n";
  const scenario::RefusedFile rows[] = {
      {"a fixed MTRR byte of 0x02", fixedByte2.c_str(), 4, "mtrrs.fixed",
       "value 0, byte 0: 0x02 is a reserved memory type"},
      {"the last byte of the last fixed MTRR 0x07", fixedLastByte.c_str(), 5, "mtrrs.fixed",
       "value 10, byte 7: 0x07 is a reserved memory type"},
      {"a default type of 3", "description = \"x\"\n[mtrrs]\ndefault_type = 0xC03\n", 3, "mtrrs.default_type",
       "type byte 0x03 is a reserved memory type"},
      {"a default type byte of 0x16", "description = \"x\"\n[mtrrs]\ndefault_type = 0x16\n", 3, "mtrrs.default_type",
       "type byte 0x16 is a reserved memory type"},
      {"a variable MTRR of type 2",
       "description = \"x\"\n[mtrrs]\nvariable = [ { base = 0, length = 0x80000000, type = 2 } ]\n", 3,
       "mtrrs.variable[0].type", "2 is a reserved memory type"},
      {"a variable base register of type 7",
       "description = \"x\"\n[mtrrs]\nvariable = [ { base_msr = 0x7, mask_msr = 0x7F80000800 } ]\n", 3,
       "mtrrs.variable[0].base_msr", "type byte 0x07 is a reserved memory type"},
      {"a processor's own default type", "description = \"x\"\n[[mtrrs.processor]]\nindex = 3\ndefault_type = 0xC02\n",
       4, "mtrrs.processor[0].default_type", "type byte 0x02 is a reserved memory type"},
  };
  for (const auto& row : rows) scenario::ExpectRefused(Write("reserved.toml", row.text), row);
  // Every valid type is taken.
  const std::string good = Write("types.toml", std::string("description = \"x\"\n[mtrrs]\ndefault_type = 0xC06\n"
                                                           "fixed = [0x0605040100060504, ") +
                                                   kFixedOk + "]\n");
  emu::Board board = Load(good);
  EXPECT_EQ(emu::MtrrConfig(board)->mtrrs.fixed[0], 0x0605040100060504u);
  // As a user sees it: one line, exit status 2, before any boot.
  const std::string path = Write("reserved.toml", rows[0].text);
  const scenario::CommandRun run =
      scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim --board " + path + " 2>&1");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            "bootsim: " + path +
                ":4: mtrrs.fixed: value 0, byte 0: 0x02 is a reserved memory type (UC 0, WC 1, WT 4, WP 5 or WB 6)\n");
}

// Every kind of bad file: refused with the line and the key, and the board handed in untouched.
TEST_F(BoardFiles, ABadFileIsRefusedWithItsLineAndKeyAndNothingApplied) {
  const scenario::RefusedFile rows[] = {
      {"unknown key", "description = \"x\"\n[processors]\ncount = 4\ncolour = 1\n", 4, "processors.colour",
       "unknown key"},
      {"unknown top-level key", "description = \"x\"\nwheels = 4\n", 2, "wheels", "unknown key"},
      {"wrong type", "description = \"x\"\n[processors]\ncount = \"four\"\n", 3, "processors.count",
       "must be an integer"},
      {"out of range", "description = \"x\"\n[processors]\ncount = 0\n", 3, "processors.count",
       "must be from 1 to 256"},
      {"missing file", "description = \"x\"\n[[variables]]\nname = \"X\"\nfile = \"nope.bin\"\n", 4,
       "variables[0].file", "cannot read file"},
      {"missing signature list", "description = \"x\"\n[secure_boot]\ndb = \"none.esl\"\n", 3, "secure_boot.db",
       "cannot read file"},
      {"missing platform key", "description = \"x\"\n[secure_boot]\npk = \"none.auth\"\n", 3, "secure_boot.pk",
       "cannot read file"},
      {"key exchange key names a directory", "description = \"x\"\n[secure_boot]\nkek = \"keys\"\n", 3,
       "secure_boot.kek", "is a directory"},
      {"platform key not a signature list", "description = \"x\"\n[secure_boot]\npk = \"garbage.esl\"\n", 3,
       "secure_boot.pk", "not a signature list"},
      {"key exchange key .auth that is a bare list", "description = \"x\"\n[secure_boot]\nkek = \"bare.auth\"\n", 3,
       "secure_boot.kek", "not an authenticated variable"},
      {"key exchange key .auth with no list after it", "description = \"x\"\n[secure_boot]\nkek = \"empty.auth\"\n", 3,
       "secure_boot.kek", "no list in the file"},
      {"missing base", "description = \"x\"\nbase = \"nosuch\"\n", 2, "base", "no board \"nosuch\""},
      {"capture directory that is not there", "description = \"x\"\n[capture]\ndir = \"no-capture\"\n", 3,
       "capture.dir", "is no directory"},
      {"capture directory of the wrong type", "description = \"x\"\n[capture]\ndir = 1\n", 3, "capture.dir",
       "must be a string"},
      {"capture table with an unknown key", "description = \"x\"\n[capture]\ndirs = \".\"\n", 3, "capture.dirs",
       "did you mean \"dir\""},
      {"bad GUID", "description = \"x\"\n[[hobs]]\nguid = \"not-a-guid\"\nhex = \"00\"\n", 3, "hobs[0].guid",
       "not a GUID"},
      {"bad hex", "description = \"x\"\n[[hobs]]\nguid = \"99999999-8888-7777-6666-555555555555\"\nhex = \"0g\"\n", 4,
       "hobs[0].hex", "not hexadecimal"},
      {"unknown phase",
       "description = \"x\"\n[[remove_protocols]]\nguid = \"3fdda605-a76e-4f46-ad29-12f4531b3d08\"\nphase = \"lunch\"\n",
       4, "remove_protocols[0].phase", "unknown phase"},
      {"unaligned MTRR",
       "description = \"x\"\n[mtrrs]\nvariable = [ { base = 0x1000, length = 0x10000, type = \"WB\" } ]\n", 3,
       "mtrrs.variable[0].base", "multiple of the length"},
      {"setup offset past the variable", "description = \"x\"\n[[setup_bytes]]\noffset = 99999\nvalue = 1\n", 3,
       "setup_bytes[0].offset", "must be from 0 to"},
      {"unknown key name", "description = \"x\"\n[console]\nkeys = \"<Nope>\"\n", 3, "console.keys",
       "no key named \"<Nope>\"; the key names are <Up>"},
      {"two data forms", "description = \"x\"\n[[variables]]\nname = \"X\"\nhex = \"00\"\ntext = \"a\"\n", 5,
       "variables[0].text", "only one of"},
      {"unknown mailbox fault", "description = \"x\"\n[controller_mailbox]\nfault = \"sulks\"\n", 3,
       "controller_mailbox.fault", "must be \"none\""},
      {"mailbox command without a fault", "description = \"x\"\n[controller_mailbox]\nfrom_command = 3\n", 3,
       "controller_mailbox.from_command", "without a fault"},
      {"unknown status", "description = \"x\"\n[chipset]\nset_memory_attributes_answers = [\"EFI_LATER\"]\n", 3,
       "chipset.set_memory_attributes_answers", "status name"},
      {"policy flags without a policy", "description = \"x\"\n[provisioning]\npolicy = false\npolicy_flags = 1\n", 4,
       "provisioning.policy_flags", "no policy"},
      {"request without a caller", "description = \"x\"\n[provisioning]\ncaller = false\nrequest = { flags = 1 }\n", 4,
       "provisioning.request", "no caller"},
      {"unknown fault kind", "description = \"x\"\n[[faults]]\nkind = \"gremlins\"\n", 3, "faults[0].kind",
       "must be one of"},
      {"a key of another fault kind", "description = \"x\"\n[[faults]]\nkind = \"allocation\"\nk = 1\nmode = 2\n", 5,
       "faults[0].mode", "takes no mode"},
      {"negative store size", "description = \"x\"\n[variable_store]\ncapacity = -1\n", 3, "variable_store.capacity",
       "must be from 0"},
      {"aperture of a board without graphics",
       "description = \"x\"\n[graphics]\npresent = false\naperture_size = 0x10000000\n", 4, "graphics.aperture_size",
       "no graphics device"},
      {"display modes of a board without graphics", "description = \"x\"\n[graphics]\npresent = false\nmodes = []\n", 4,
       "graphics.modes", "no graphics device"},
      {"display mode without a height", "description = \"x\"\n[graphics]\nmodes = [{ width = 800 }]\n", 3,
       "graphics.modes[0].height", "missing"},
      {"display mode of no width", "description = \"x\"\n[graphics]\nmodes = [{ width = 0, height = 600 }]\n", 3,
       "graphics.modes[0].width", "must be from 1"},
      {"display mode not a table", "description = \"x\"\n[graphics]\nmodes = [800]\n", 3, "graphics.modes[0]",
       "must be a table"},
      {"graphics device put back", "description = \"x\"\nbase = \"no-graphics\"\n[graphics]\npresent = true\n", 4,
       "graphics.present", "no graphics device to put back"},
      {"processor count the unit does not hold", "description = \"x\"\n[processors]\ncount = 20\npackages = 2\n", 3,
       "processors.count", "20 processors, but 2 packages of 8 cores with 2 threads each hold 32"},
      {"no package", "description = \"x\"\n[processors]\npackages = 0\n", 3, "processors.packages",
       "must be from 1 to 16"},
      {"more processors than the board takes",
       "description = \"x\"\n[processors]\npackages = 16\ncores_per_package = 16\n", 3, "processors.packages",
       "more than 256"},
      {"option ROM with no PCI data structure",
       "description = \"x\"\n[[pci_io_devices]]\ndevice_path = \"PciRoot(0x0)/Pci(0x1C,0x0)\"\noption_rom = \"bad.rom\"\n",
       4, "pci_io_devices[0].option_rom",
       "is no PCI expansion ROM: image 0 at byte 0x0: no \"PCIR\" signature at offset 0x1C"},
      {"option ROM cut inside its image",
       "description = \"x\"\n[[pci_io_devices]]\ndevice_path = \"PciRoot(0x0)/Pci(0x1C,0x0)\"\noption_rom = \"cut.rom\"\n",
       4, "pci_io_devices[0].option_rom", "past the end of the ROM"},
      {"image from a ROM with no x64 image",
       "description = \"x\"\n[[images]]\nphase = \"end of DXE\"\nname = \"rom\"\ndevice_path = \"PciRoot(0x0)/Pci(0x1C,0x0)\"\nfile = \"ia32.rom\"\n",
       6, "images[0].file", "no uncompressed x64 EFI image in the ROM"},
      {"top of upper memory the DRAM does not give",
       "description = \"x\"\n[memory]\ndram = \"32GiB\"\ntop_of_upper = 0x480000000\n", 4, "memory.top_of_upper",
       "0x480000000, but 32 GiB of DRAM with 2 GiB below 4 GiB ends at 0x880000000"},
      {"DRAM not a size", "description = \"x\"\n[memory]\ndram = \"32 gigs\"\n", 3, "memory.dram", "not a size"},
      {"DRAM of no whole MiB", "description = \"x\"\n[memory]\ndram = 1073741825\n", 3, "memory.dram",
       "whole number of MiB"},
      {"DRAM below 4 GiB past the PCI Express window", "description = \"x\"\n[memory]\ntop_of_lower = \"3584MiB\"\n", 3,
       "memory.top_of_lower", "is more than 3 GiB"},
      {"more DRAM below 4 GiB than there is", "description = \"x\"\n[memory]\ndram = \"1GiB\"\n", 3, "memory.dram",
       "is more than the DRAM (1 GiB)"},
      {"DRAM past 512 GiB", "description = \"x\"\n[memory]\ndram = \"600GiB\"\n", 3, "memory.dram",
       "is more than 512 GiB"},
      {"DIMMs the DRAM does not split into", "description = \"x\"\n[memory]\ndimms = 3\n", 3, "memory.dimms",
       "does not split into 3 DIMMs"},
      {"hole outside the DRAM", "description = \"x\"\n[memory]\nholes = [ { base = \"3GiB\", length = \"1MiB\" } ]\n",
       3, "memory.holes[0].base", "is not within the DRAM"},
      {"reserved range in a hole",
       "description = \"x\"\n[memory]\nholes = [ { base = \"15MiB\", length = \"1MiB\" } ]\nreserved = [ { base = \"15MiB\", length = \"4KiB\" } ]\n",
       4, "memory.reserved[0].base", "less the holes"},
      {"overlapping reserved ranges",
       "description = \"x\"\n[memory]\nreserved = [ { base = \"1GiB\", length = \"2MiB\" }, { base = \"1025MiB\", length = \"2MiB\" } ]\n",
       3, "memory.reserved[1].base", "overlaps"},
      {"range of part of a page", "description = \"x\"\n[memory]\nholes = [ { base = \"15MiB\", length = 100 } ]\n", 3,
       "memory.holes[0].length", "4 KiB pages"},
      {"no description", "base = \"default\"\n", 0, "description", "missing"},
      {"not TOML", "description = \"x\"\n[processors\n", 2, "", ""},
      {"an expectation of no kind", "description = \"x\"\n[[expect]]\npresent = true\n", 2, "expect[0]",
       "needs one of exit_status"},
      {"two expectations in one table", "description = \"x\"\n[[expect]]\nexit_status = 0\nrule = \"tpl-limit\"\n", 4,
       "expect[0].rule", "one expectation a table"},
      {"a key of another expectation", "description = \"x\"\n[[expect]]\nexit_status = 0\nhex = \"00\"\n", 4,
       "expect[0].hex", "takes no hex"},
      {"an exit status bootsim never gives", "description = \"x\"\n[[expect]]\nexit_status = 9\n", 3,
       "expect[0].exit_status", "must be from 0 to 5"},
      {"an image with nothing expected of it", "description = \"x\"\n[[expect]]\nimage = \"OS loader\"\n", 3,
       "expect[0].image", "needs an outcome or an action"},
      {"an unknown image outcome", "description = \"x\"\n[[expect]]\nimage = \"OS loader\"\noutcome = \"ran\"\n", 4,
       "expect[0].outcome", "must be \"admitted\""},
      {"bytes of an absent variable",
       "description = \"x\"\n[[expect]]\nvariable = \"X\"\npresent = false\nhex = \"00\"\n", 5, "expect[0].hex",
       "an absent variable has no bytes"},
      {"a variable GUID that is none", "description = \"x\"\n[[expect]]\nvariable = \"X\"\nguid = \"nope\"\n", 4,
       "expect[0].guid", "not a GUID"},
      {"a PCR past 23", "description = \"x\"\n[[expect]]\npcr = 24\nhex = \"00\"\n", 3, "expect[0].pcr",
       "must be from 0 to 23"},
      {"a PCR value of the wrong size", "description = \"x\"\n[[expect]]\npcr = 7\nbank = \"SHA-1\"\nhex = \"00\"\n", 5,
       "expect[0].hex", "a SHA-1 PCR holds 20 bytes"},
      {"an unknown bank", "description = \"x\"\n[[expect]]\npcr = 7\nbank = \"MD5\"\nhex = \"00\"\n", 4,
       "expect[0].bank", "must be \"SHA-1\""},
      {"an SMBIOS field with no value", "description = \"x\"\n[[expect]]\nsmbios = 4\nfield = \"Core Count\"\n", 2,
       "expect[0].value", "missing"},
      {"an SMBIOS type past 255", "description = \"x\"\n[[expect]]\nsmbios = 256\nfield = \"x\"\nvalue = 1\n", 3,
       "expect[0].smbios", "must be from 0 to 255"},
      {"an MTRR type of no name", "description = \"x\"\n[[expect]]\nmtrr = 0\ntype = \"XX\"\n", 4, "expect[0].type",
       "must be UC, WC, WT, WP or WB"},
      {"a rule no rule has", "description = \"x\"\n[[expect]]\nrule = \"no-such-rule\"\n", 3, "expect[0].rule",
       "no rule \"no-such-rule\""},
      {"a fault that is no text", "description = \"x\"\n[[expect]]\nfault = 1\n", 3, "expect[0].fault",
       "must be a string"},
      {"an unknown expectation key", "description = \"x\"\n[[expect]]\nexit_status = 0\ncolour = 1\n", 4,
       "expect[0].colour", "unknown key"},
  };
  // The Secure Boot key files the rows name: a directory, bytes that are no list, a list whose
  // size runs past the file, a bare list named .auth, an authentication header with nothing after.
  std::filesystem::create_directories(dir_ / "keys");
  Write("garbage.esl", std::string(20, '\x11'));
  Write("cut.esl", kOneSignatureList.substr(0, 40));
  Write("bare.auth", kOneSignatureList);
  std::string header(16, '\0');
  header += std::string("\x18\0\0\0\0\x02\xf1\x0e", 8) +
            std::string("\x9d\xd2\xaf\x4a\xdf\x68\xee\x49\x8a\xa9\x34\x7d\x37\x56\x65\xa7", 16);
  Write("empty.auth", header);
  // Option ROMs: a ROM header whose data structure offset points at no "PCIR", a good ROM cut
  // short, and a ROM whose only EFI image is for IA-32.
  std::string badRom(0x40, '\0');
  badRom[0] = 0x55, badRom[1] = '\xAA', badRom[0x18] = 0x1C;
  Write("bad.rom", badRom);
  std::string problem;
  std::ifstream app32(std::string(DXE_SOURCE_DIR) + "/tests/fixtures/secure_boot/app32.efi", std::ios::binary);
  const std::vector<uint8_t> ia32 = *emu::WrapInExpansionRom(
      std::vector<uint8_t>(std::istreambuf_iterator<char>(app32), std::istreambuf_iterator<char>()), 1, 2, 0, &problem);
  Write("ia32.rom", std::string(ia32.begin(), ia32.end()));
  Write("cut.rom", std::string(ia32.begin(), ia32.begin() + 600));
  Write("no-graphics.toml", "description = \"y\"\nbase = \"default\"\n[graphics]\npresent = false\n");
  for (const auto& row : rows) scenario::ExpectRefused(Write("bad.toml", row.text), row);
  // A list whose size runs past its file is loaded as it is (a damaged key is a board of its own),
  // with a warning on its line and key.
  const emu::Board cut = Load(Write("cut.toml", "description = \"x\"\n[secure_boot]\npk = \"cut.esl\"\n"));
  ASSERT_EQ(cut.warnings.size(), 2u);  // the missing base, then the key
  EXPECT_EQ(cut.warnings[1].line, 3);
  EXPECT_EQ(cut.warnings[1].key, "secure_boot.pk");
  EXPECT_NE(cut.warnings[1].message.find("is no signature list: the list at byte 0"), std::string::npos)
      << cut.warnings[1].message;
  // As a user sees it: before any boot, exit status 2, the file, line and key on standard error.
  const std::string path = Write("bad.toml", rows[0].text);
  const scenario::CommandRun run =
      scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim --board " + path + " 2>&1");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "bootsim: " + path + ":4: processors.colour: unknown key\n");
}

// A board file as a regression test: its [[expect]] entries checked by bootsim --check, one line
// for each that fails with the file and line that stated it, and the exit status saying which.
TEST_F(BoardFiles, CheckNamesTheLineOfEachExpectationTheBootDoesNotMeet) {
  const std::string good = Write("good.toml",
                                 "description = \"x\"\nbase = \"default\"\n"
                                 "[[expect]]\nexit_status = 0\n"
                                 "[[expect]]\nvariable = \"SecureBoot\"\nhex = \"01\"\n"
                                 "[[expect]]\nrule = \"runtime-tpl-limit\"\npresent = true\n");
  const std::string bad = Write("planted.toml",
                                "description = \"x\"\nbase = \"default\"\n"
                                "[[expect]]\nexit_status = 0\n"
                                "[[expect]]\nvariable = \"SecureBoot\"\nhex = \"00\"\n"
                                "[[expect]]\nimage = \"OS loader\"\noutcome = \"refused\"\n"
                                "[[expect]]\nmtrr = 0xA0000\ntype = \"WB\"\n"
                                "[[expect]]\nsmbios = 4\nfield = \"Core Count\"\nvalue = 9\n"
                                "[[expect]]\nfault = \"\"\npresent = true\n");
  const std::string bin = std::string(DXE_BUILD_DIR) + "/bootsim --check ";
  scenario::CommandRun run = scenario::RunCommand(bin + good + " 2>/dev/null");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "");
  run = scenario::RunCommand(bin + good + " " + bad + " 2>/dev/null");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, bad + ":6: expected variable \"SecureBoot\" {8BE4DF61-93CA-11D2-AA0D-00E098032B8C} 00, seen 01\n" +
                         bad + ":9: expected image \"OS loader\" refused, seen admitted (Success)\n" + bad +
                         ":12: expected MTRR type WB at 0xA0000 on processor 0, seen UC\n" + bad +
                         ":15: expected SMBIOS type 4 \"Core Count\" 9, seen 8\n" + bad +
                         ":19: expected a driver fault, seen none\n");
  // A file that does not hold is said as a refused board is, and the others are still checked.
  const std::string refused = Write("refused.toml", "description = \"x\"\n[[expect]]\nexit_status = 9\n");
  run = scenario::RunCommand(bin + refused + " " + bad + " 2>&1");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("bootsim: " + refused + ":3: expect[0].exit_status: must be from 0 to 5"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(bad + ":19: expected a driver fault, seen none"), std::string::npos) << run.out;
}

// The exit status an expectation sees is the one bootsim gives: the board the user powers off
// at the memory prompt ends with 5, and its expectation of 0 fails.
TEST_F(BoardFiles, TheExitStatusExpectedIsTheOneTheBootGives) {
  const std::string path =
      Write("off.toml",
            "description = \"x\"\nbase = \"default\"\n[chipset]\nmemory_population_invalid = true\n"
            "[console]\nkeys = \"N\"\n[[expect]]\nexit_status = 0\n");
  const scenario::CommandRun run =
      scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim --check " + path + " 2>/dev/null");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, path + ":8: expected exit status 0, seen 5\n");
}

}  // namespace
