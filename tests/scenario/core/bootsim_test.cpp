// The simulator as a user runs it: its help, the default boot, the exported artifacts and its
// exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/scenario/command_run.h"
#include "tests/scenario/xml_document.h"

namespace {

using scenario::Bootsim;
using scenario::CommandRun;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file and directory under `root` with its size: what a run may not have changed.
std::string Listing(const std::filesystem::path& root) {
  std::string list;
  std::vector<std::string> lines;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    lines.push_back(std::filesystem::relative(e.path(), root).string() +
                    (e.is_regular_file() ? " " + std::to_string(e.file_size()) : "/"));
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) list += l + "\n";
  return list;
}

TEST(Bootsim, HelpExplainsTheSimulatorAndItsOptions) {
  const CommandRun run = Bootsim("--help");
  EXPECT_EQ(run.status, 0);
  for (const char* word :
       {"--export", "--board", "--list-boards", "--json", "--modules", "Exit status", "BoardPlatformDxe"})
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

TEST(Bootsim, DefaultBoardBootsEveryPhaseWithoutDriverFaults) {
  const CommandRun run = Bootsim("");
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* line :
       {"== driver entry", "entered BoardPlatformDxe -> Success", "entered ImageSecurityDxe -> Success",
        "entered KavrelBootDxe -> Success", "== end of DXE", "== ready to boot", "== ExitBootServices",
        "value 0x03101019", "driver allocations live at the end (BoardPlatformDxe ", "no driver faults"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

TEST(Bootsim, ExportWritesEfivarfsVariablesPostCodesAndTheJsonReport) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "bootsim-export";
  std::filesystem::remove_all(dir);
  const CommandRun run = Bootsim("--export " + dir.string());
  ASSERT_EQ(run.status, 0) << run.out;

  // efivarfs: the 4-byte attribute word, then the data.
  const std::string lang = ReadFile(dir / "variables" / "PlatformLang-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(lang, std::string("\x07\0\0\0en-US\0", 10));

  EXPECT_TRUE(std::filesystem::exists(dir / "post-codes.txt"));
  const nlohmann::json document = nlohmann::json::parse(ReadFile(dir / "report.json"));
  EXPECT_EQ(document["schema_version"], 1);
  ASSERT_EQ(document["boots"].size(), 1u);
  const nlohmann::json& report = document["boots"][0];
  EXPECT_EQ(report["board"], "default");
  EXPECT_EQ(report["phases"].size(), 8u);
  EXPECT_EQ(report["drivers"].size(), 3u);

  // The pictures, read strictly: the chart, and the page holding it and the memory picture.
  const scenario::XmlDocument chart(ReadFile(dir / "boot.svg"));
  ASSERT_TRUE(chart.WellFormed()) << chart.Errors();
  EXPECT_EQ(chart.Texts("//svg:text[@class='phase-name']").size(), 8u);
  const scenario::XmlDocument page(ReadFile(dir / "report.html"));
  ASSERT_TRUE(page.WellFormed()) << page.Errors();
  EXPECT_EQ(page.Nodes("//h:details[@id='chart']/h:figure/svg:svg").size(), 1u);
  EXPECT_EQ(page.Nodes("//h:details[@id='memory']/h:figure/svg:svg").size(), 1u);
  EXPECT_EQ(page.Nodes("//h:details[@id='section-mtrrs']").size(), 1u);
}

TEST(Bootsim, UsageErrorsExitWithStatusTwo) {
  EXPECT_EQ(Bootsim("--no-such-option").status, 2);
  EXPECT_EQ(Bootsim("--board no-such-board").status, 2);
  EXPECT_EQ(Bootsim("--export").status, 2);
  EXPECT_EQ(Bootsim("--export ''").status, 2);
  EXPECT_EQ(Bootsim("--modules ''").status, 2);
}

// What a user can get wrong on the command line and in a board file: each refused before the
// boot with one line on standard error and nothing on standard output, exit status 2, and
// nothing written where the outputs were asked for.
TEST(Bootsim, BadInputIsRefusedInOneLineBeforeTheBootAndWritesNothing) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "bootsim-bad-input";
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / "folder.toml");
  fs::create_directories(dir / "earlier");
  std::ofstream(dir / "earlier" / "mine.txt") << "not an export";
  std::ofstream(dir / "file.txt") << "a file";
  const std::string d = dir.string();
  const struct {
    const char* name;
    const char* text;
  } kFiles[] = {
      {"db-folder.toml", "description = \"x\"\nbase = \"default\"\n[secure_boot]\ndb = \"folder\"\n"},
      {"variable-folder.toml",
       "description = \"x\"\nbase = \"default\"\n[[variables]]\nname = \"X\"\nfile = \"folder\"\n"},
      {"image-folder.toml",
       "description = \"x\"\nbase = \"default\"\n[[images]]\nphase = \"ready to boot\"\nname = \"y\"\n"
       "device_path = 'PciRoot(0x0)/Pci(0x17,0x0)/\\EFI\\y.efi'\nfile = \"folder\"\n"},
      {"rom-folder.toml",
       "description = \"x\"\nbase = \"default\"\n[[pci_io_devices]]\ndevice_path = \"PciRoot(0x0)/Pci(0x1C,0x0)\"\n"
       "option_rom = \"folder\"\n"},
      {"hob-folder.toml",
       "description = \"x\"\nbase = \"default\"\n[[hobs]]\nguid = \"99999999-8888-7777-6666-555555555555\"\n"
       "file = \"folder\"\n"},
      {"base-folder.toml", "description = \"x\"\nbase = \"folder\"\n"},
      {"table-typo.toml", "description = \"x\"\nbase = \"default\"\n[procesors]\ncount = 2\n"},
      {"key-typo.toml", "description = \"x\"\nbase = \"default\"\n[processors]\ncuont = 2\n"},
      {"far-key.toml", "description = \"x\"\nbase = \"default\"\n[processors]\ncolour = 2\n"},
      {"self.toml", "description = \"x\"\nbase = \"self\"\n"},
      {"ring-a.toml", "description = \"x\"\nbase = \"ring-b\"\n"},
      {"ring-b.toml", "description = \"x\"\nbase = \"ring-a\"\n"},
      {"keys.toml", "description = \"x\"\nbase = \"default\"\n[console]\nkeys = \"y<Enter>\"\n"},
  };
  for (const auto& f : kFiles) std::ofstream(dir / f.name) << f.text;
  const std::string kKeyNames =
      "the key names are <Up>, <Down>, <Right>, <Left>, <Esc>, <F1>, <F2>, <F3>, <F4>, <F5>, <F6>, <F7>, <F8>, "
      "<F9>, <F10>";
  const struct {
    std::string args;
    std::string message;  // standard error, whole
  } kRows[] = {
      // Board files: FILE:LINE: KEY: what.
      {"--board " + d + "/db-folder.toml",
       d + "/db-folder.toml:4: secure_boot.db: \"" + d + "/folder\" is a directory"},
      {"--board " + d + "/variable-folder.toml",
       d + "/variable-folder.toml:5: variables[0].file: \"" + d + "/folder\" is a directory"},
      {"--board " + d + "/image-folder.toml",
       d + "/image-folder.toml:7: images[0].file: \"" + d + "/folder\" is a directory"},
      {"--board " + d + "/rom-folder.toml",
       d + "/rom-folder.toml:5: pci_io_devices[0].option_rom: \"" + d + "/folder\" is a directory"},
      {"--board " + d + "/hob-folder.toml",
       d + "/hob-folder.toml:5: hobs[0].file: \"" + d + "/folder\" is a directory"},
      {"--board " + d + "/base-folder.toml", d + "/base-folder.toml:2: base: \"" + d + "/folder.toml\" is a directory"},
      {"--board " + d + "/table-typo.toml",
       d + "/table-typo.toml:3: procesors: unknown table; did you mean \"processors\"?"},
      {"--board " + d + "/key-typo.toml",
       d + "/key-typo.toml:4: processors.cuont: unknown key; did you mean \"count\"?"},
      {"--board " + d + "/far-key.toml", d + "/far-key.toml:4: processors.colour: unknown key"},
      {"--board " + d + "/self.toml", d + "/self.toml:2: base: a cycle of bases: self.toml -> self.toml"},
      {"--board " + d + "/ring-a.toml",
       d + "/ring-b.toml:2: base: a cycle of bases: ring-a.toml -> ring-b.toml -> ring-a.toml"},
      {"--board " + d + "/keys.toml", d + "/keys.toml:4: console.keys: no key named \"<Enter>\"; " + kKeyNames},
      // The command line: what, then where the options are explained.
      {"--board " + d + "/folder",
       "--board: \"" + d + "/folder\" is a directory, not a board file or a board's name (see bootsim --help)"},
      {"--board no-such-board",
       "--board: no board named \"no-such-board\" (bootsim --list-boards names them) (see bootsim --help)"},
      {"--board", "--board needs a value (see bootsim --help)"},
      {"--board default --board audit", "--board was given more than once; give it once (see bootsim --help)"},
      {"--board default audit",
       "\"audit\" is no option, and the option before it takes at most one value (see bootsim --help)"},
      {"--colour", "no option --colour (see bootsim --help)"},
      {"--boots 0", "--boots needs a number from 1 to 1000 (see bootsim --help)"},
      {"--keys 'x<Enter>'", "--keys: no key named \"<Enter>\"; " + kKeyNames + " (see bootsim --help)"},
      {"--keys 'x<Esc'", "--keys: \"<Esc\" has no closing '>'; " + kKeyNames + " (see bootsim --help)"},
      {"--images " + d + "/folder", "--images: no driver in \"" + d +
                                        "/folder\" (it needs BoardPlatformDxe.efi, ImageSecurityDxe.efi, "
                                        "KavrelBootDxe.efi) (see bootsim --help)"},
      {"--images " + d + "/file.txt", "--images: \"" + d + "/file.txt\" is no directory (see bootsim --help)"},
      {"--modules " + d + "/folder", "--modules: no driver in \"" + d +
                                         "/folder\" (it needs BoardPlatformDxe.so, ImageSecurityDxe.so, "
                                         "KavrelBootDxe.so) (see bootsim --help)"},
      // The outputs, checked before the boot.
      {"--plot " + d + "/folder", "--plot: cannot write " + d + "/folder: Is a directory (see bootsim --help)"},
      {"--html " + d + "/file.txt/page.html",
       "--html: cannot write " + d + "/file.txt/page.html: " + d + "/file.txt: Not a directory (see bootsim --help)"},
      {"--export " + d + "/file.txt", "--export: " + d + "/file.txt is not a directory (see bootsim --help)"},
      {"--export " + d + "/file.txt/out",
       "--export: cannot write " + d + "/file.txt/out: " + d + "/file.txt: Not a directory (see bootsim --help)"},
      {"--export " + d + "/earlier",
       "--export: " + d +
           "/earlier is not empty and holds no earlier export; choose an empty or new directory "
           "(see bootsim --help)"},
  };
  const std::string before = Listing(dir);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.args);
    // The outputs go first, so that a row's own option comes last and wins the parse.
    const bool ownOutput = row.args.find("--export") != std::string::npos ||
                           row.args.find("--plot") != std::string::npos || row.args.find("--html") != std::string::npos;
    const std::string outputs =
        ownOutput ? "" : " --export " + d + "/out --plot " + d + "/chart.svg --html " + d + "/page.html";
    const CommandRun run = scenario::RunCommand("cd " + d + " && " + std::string(DXE_BUILD_DIR) + "/bootsim" + outputs +
                                                " " + row.args + " 2>&1");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "bootsim: " + row.message + "\n");
    EXPECT_EQ(Listing(dir), before) << "something was written";
  }
  // A directory named like a board file is no board to list.
  const CommandRun list =
      scenario::RunCommand("DXE_BOARD_DIR=" + d + " " + std::string(DXE_BUILD_DIR) + "/bootsim --list-boards 2>&1");
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("self  "), std::string::npos) << list.out;
  EXPECT_EQ(("\n" + list.out).find("\nfolder "), std::string::npos) << list.out;
  fs::remove_all(dir);
}

// An export into the directory of an earlier one replaces what that export wrote, stale files
// included, and leaves files of others alone; a non-empty directory that is no export is refused.
TEST(Bootsim, ExportingAgainReplacesTheEarlierExportOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "bootsim-reexport";
  fs::remove_all(dir);
  ASSERT_EQ(Bootsim("--export " + dir.string()).status, 0);
  // A variable the earlier boot had and this one will not: listed in the earlier manifest.
  const fs::path stale = dir / "variables" / "Gone-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  std::ofstream(stale) << "x";
  std::ofstream(dir / ".bootsim-export", std::ios::app) << "variables/Gone-8be4df61-93ca-11d2-aa0d-00e098032b8c\n";
  std::ofstream(dir / "notes.txt") << "mine";
  ASSERT_EQ(Bootsim("--export " + dir.string()).status, 0);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "report.json"));
  // The bare SMBIOS table is the dump without its 32-byte entry-point block.
  const std::string dump = ReadFile(dir / "smbios.bin"), table = ReadFile(dir / "smbios-table.bin");
  ASSERT_GT(dump.size(), 32u);
  EXPECT_EQ(table, dump.substr(32));
  fs::remove_all(dir);

  const fs::path other = fs::path(testing::TempDir()) / "bootsim-not-an-export";
  fs::remove_all(other);
  fs::create_directories(other);
  std::ofstream(other / "keep.txt") << "keep";
  const CommandRun refused =
      scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim --export " + other.string() + " 2>&1");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.out.find("holds no earlier export"), std::string::npos) << refused.out;
  EXPECT_EQ(ReadFile(other / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(other / "variables"));
  fs::remove_all(other);
}

TEST(Bootsim, AnExportThatCannotBeWrittenExitsWithStatusTwoBeforeTheBoot) {
  // A directory below a regular file cannot be created, whoever runs the test.
  const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "bootsim-export-blocker";
  std::ofstream(file) << "x";
  const CommandRun run =
      scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim --export " + (file / "out").string() + " 2>&1");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out.find("== driver entry"), std::string::npos) << "refused before the boot\n" << run.out;
  EXPECT_NE(run.out.find("Not a directory"), std::string::npos) << "the reason is named\n" << run.out;
  std::filesystem::remove(file);
}

// A write that fails halfway through an export (here: the file size limit, as a full disk
// would) leaves the earlier export as it was, files of others included, and nothing of the new
// one, beside it or in it.
TEST(Bootsim, AnExportThatFailsHalfwayLeavesTheEarlierExportAsItWas) {
  namespace fs = std::filesystem;
  const fs::path parent = fs::path(testing::TempDir()) / "bootsim-atomic-export";
  const fs::path dir = parent / "out";
  fs::remove_all(parent);
  fs::create_directories(parent);
  ASSERT_EQ(Bootsim("--export " + dir.string()).status, 0);
  // Made beside and renamed, the export still has the permissions of a directory made as usual.
  fs::create_directory(parent / "usual");
  EXPECT_EQ(fs::status(dir).permissions(), fs::status(parent / "usual").permissions());
  fs::remove(parent / "usual");
  std::ofstream(dir / "notes.txt") << "mine";
  const std::string before = Listing(parent), json = ReadFile(dir / "report.json");
  // report.html and report.json are hundreds of KiB; every other file is smaller than the limit.
  // SIGXFSZ ignored: the write fails with EFBIG instead of ending the process.
  const std::string limited = "ulimit -f 256; trap '' XFSZ; exec " + std::string(DXE_BUILD_DIR) + "/bootsim";
  const CommandRun failed = scenario::RunCommand("sh -c \"" + limited + " --export " + dir.string() + "\" 2>&1");
  EXPECT_EQ(failed.status, 2) << failed.out;
  EXPECT_NE(failed.out.find("bootsim: cannot write " + dir.string() + "/report."), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("File too large"), std::string::npos) << failed.out;
  EXPECT_EQ(Listing(parent), before);
  EXPECT_EQ(ReadFile(dir / "report.json"), json) << "the earlier export's own files are untouched";

  // A re-export where the user put a file in the place of one of the export's folders: refused,
  // the user's file and the earlier export kept.
  fs::remove_all(dir / "acpi");
  std::ofstream(dir / "acpi") << "my notes on ACPI";
  const std::string changed = Listing(parent);
  const CommandRun refused =
      scenario::RunCommand(std::string(DXE_BUILD_DIR) + "/bootsim --export " + dir.string() + " 2>&1");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.out.find(dir.string() + "/acpi is no part of the earlier export, and the new export writes a "
                                            "directory there; move it away"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(Listing(parent), changed);

  // A whole export replaces the earlier one in one step: the user's files still there.
  fs::remove(dir / "acpi");
  ASSERT_EQ(Bootsim("--export " + dir.string()).status, 0);
  EXPECT_EQ(ReadFile(dir / "notes.txt"), "mine");
  EXPECT_TRUE(fs::is_directory(dir / "acpi"));
  EXPECT_EQ(fs::status(dir).permissions(), fs::status(parent).permissions());
  EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1) << Listing(parent);
  fs::remove_all(parent);
}

TEST(Bootsim, JsonOutputIsTheReport) {
  const CommandRun run = Bootsim("--json");
  ASSERT_EQ(run.status, 0);
  // One shape for one boot and for many: the versioned document with its list of boots.
  const nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document.size(), 2u);
  EXPECT_EQ(document["schema_version"], 1);
  ASSERT_EQ(document["boots"].size(), 1u);
  const nlohmann::json& report = document["boots"][0];
  EXPECT_EQ(report["phases"][0]["phase"], "driver entry");
  // Live allocations are the drivers' own, counted by driver; the emulated components' are not.
  size_t sum = 0;
  std::vector<std::string> owners;
  for (const auto& [owner, n] : report["live_driver_allocations_by_driver"].items()) {
    owners.push_back(owner);
    sum += n.get<size_t>();
  }
  EXPECT_EQ(owners, (std::vector<std::string>{"BoardPlatformDxe", "ImageSecurityDxe", "KavrelBootDxe"}));
  EXPECT_EQ(sum, report["live_driver_allocations"].get<size_t>());
}

// What a board file asks for and the board cannot have is said under the report's head, in the
// text, the JSON and the page, with file, line and key; the board boots without it.
TEST(Bootsim, ReportsWarnOfWhatTheBoardFileAsksForAndCannotHave) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "bootsim-warnings";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A list header saying 100 bytes, in a file of 40.
  std::string esl(40, '\0');
  esl[16] = 100;
  esl[24] = 48;
  std::ofstream(dir / "broken.esl", std::ios::binary) << esl;
  const fs::path board = dir / "wishes.toml";
  std::ofstream(board) << "description = \"asks for what it cannot have\"\n"
                          "[secure_boot]\n"
                          "dbx = \"broken.esl\"\n"
                          "[phat]\n"
                          "capsule_last = \"Capsule0009\"\n"
                          "[[phat.capsules]]\n"
                          "index = 1\n"
                          "image_type = \"01234567-89ab-cdef-0123-456789abcdef\"\n";
  const std::string b = board.string(), esl_path = (dir / "broken.esl").string();
  const nlohmann::json expected = nlohmann::json::array({
      {{"file", b},
       {"line", 1},
       {"key", "base"},
       {"message", "no base: the file changes the default board (say base = \"default\")"}},
      {{"file", b},
       {"line", 3},
       {"key", "secure_boot.dbx"},
       {"message", "\"" + esl_path + "\" is no signature list: the list at byte 0 runs past the end of the file"}},
      {{"file", b},
       {"line", 5},
       {"key", "phat.capsule_last"},
       {"message",
        "\"CapsuleLast\" names \"Capsule0009\", which is no capsule result of the board (Capsule#### of "
        "capsules[].index)"}},
      {{"file", b},
       {"line", 8},
       {"key", "phat.capsules[0].image_type"},
       {"message",
        "the capsule result for image type {01234567-89AB-CDEF-0123-456789ABCDEF} matches no firmware "
        "management instance (fmps[].image_type)"}},
      // The base board's instances, left without a result by the file's list.
      {{"file", b},
       {"line", 6},
       {"key", "phat.capsules"},
       {"message",
        "the firmware management instance \"SystemFirmwareUpdateDxe\" (image type "
        "{6B3C2A50-41D7-4F2A-9C11-5E08A43D7219}) has no capsule result (capsules[].image_type)"}},
      {{"file", b},
       {"line", 6},
       {"key", "phat.capsules"},
       {"message",
        "the firmware management instance \"EcFirmwareUpdateDxe\" (image type "
        "{0C7E1D94-8A3B-4B65-B20F-316DC857E40A}) has no capsule result (capsules[].image_type)"}},
  });
  const CommandRun json = Bootsim("--json --board " + b);
  ASSERT_EQ(json.status, 0) << json.out;
  EXPECT_EQ(nlohmann::json::parse(json.out)["boots"][0]["warnings"], expected);

  const fs::path page = dir / "page.html";
  const CommandRun text = Bootsim("--board " + b + " --html " + page.string());
  ASSERT_EQ(text.status, 0);
  std::string lines;
  for (const auto& w : expected)
    lines += "warning: " + w["file"].get<std::string>() + ":" + std::to_string(w["line"].get<int>()) + ": " +
             w["key"].get<std::string>() + ": " + w["message"].get<std::string>() + "\n";
  // Under the head: the board line, the drivers line, then the warnings, before the phases.
  const size_t head = text.out.find('\n'), drivers = text.out.find('\n', head + 1);
  EXPECT_EQ(text.out.substr(drivers + 1, lines.size()), lines) << text.out.substr(0, 2000);
  const scenario::XmlDocument html(ReadFile(page));
  ASSERT_TRUE(html.WellFormed()) << html.Errors();
  const std::vector<std::string> items = html.Texts("//h:header/h:ul[@class='warnings']/h:li");
  ASSERT_EQ(items.size(), expected.size());
  EXPECT_EQ(items[1], "warning: " + b + ":3: secure_boot.dbx: " + expected[1]["message"].get<std::string>());

  // The repository's boards ask for nothing they cannot have.
  EXPECT_EQ(nlohmann::json::parse(Bootsim("--json").out)["boots"][0]["warnings"], nlohmann::json::array());
  fs::remove_all(dir);
}

// Every report says what ran as the drivers and from where; the last line says how the boot
// ended when a driver ended it, and counts in the singular where there is one.
TEST(Bootsim, ReportsSayWhatRanAndHowTheBootEnded) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "bootsim-ending";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string modules = std::string(DXE_BUILD_DIR) + "/modules";
  const CommandRun json = Bootsim("--json --modules " + modules);
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(nlohmann::json::parse(json.out)["boots"][0]["drivers_from"],
            (nlohmann::json{{"kind", "modules"}, {"directory", modules}}));
  const fs::path page = dir / "page.html";
  const CommandRun text = Bootsim("--modules " + modules + " --html " + page.string());
  EXPECT_NE(text.out.find("\ndrivers: the host modules (.so) of " + modules + "\n"), std::string::npos);
  const scenario::XmlDocument html(ReadFile(page));
  EXPECT_EQ(html.Texts("//h:p[@id='drivers-from']"),
            std::vector<std::string>{"drivers: the host modules (.so) of " + modules});

  auto lastLine = [](const std::string& out) {
    const size_t end = out.find_last_not_of('\n');
    return out.substr(out.rfind('\n', end) + 1, end - out.rfind('\n', end));
  };
  // The product drivers' two warnings (the PHAT's virtual-address-change listener and the
  // DbMatchRecord table in boot-services memory) follow how the boot ended.
  const std::string kKnownWarnings = ", 2 warnings";
  const CommandRun off = Bootsim("--board memory-prompt-shutdown");
  EXPECT_EQ(off.status, 5);
  EXPECT_TRUE(
      lastLine(off.out).ends_with("); powered off in all drivers connected by BoardPlatformDxe" + kKnownWarnings))
      << lastLine(off.out);
  const CommandRun halted = Bootsim("--board memory-prompt --keys x");
  EXPECT_EQ(halted.status, 4);
  EXPECT_TRUE(lastLine(halted.out).ends_with("); halted in all drivers connected by BoardPlatformDxe" + kKnownWarnings))
      << lastLine(halted.out);

  const fs::path one = dir / "one-driver.toml";
  std::ofstream(one) << "description = \"one driver\"\nbase = \"default\"\n[core]\ndrivers = [\"KavrelBootDxe\"]\n";
  // Without ImageSecurityDxe the core stops after driver entry: one driver, one phase.
  const std::string single = lastLine(Bootsim("--board " + one.string()).out);
  EXPECT_TRUE(single.starts_with("1 driver, 1 phase, ")) << single;
  EXPECT_TRUE(single.ends_with("; halted in driver entry by DXE core")) << single;
  fs::remove_all(dir);
}

}  // namespace
