// bootsim: boots an emulated board with the driver modules and prints what the drivers did, phase
// by phase. A driver fault (a crash, a leak, an unimplemented service, a stray hardware access)
// makes the exit status non-zero.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <ucontext.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "platform/boards/board_file.h"
#include "tools/bootsim/board_choice.h"
#include "tools/bootsim/capture_command.h"
#include "tools/bootsim/fault_sweep.h"
#include "tools/bootsim/report_diff_command.h"
#include "tools/bootsim/usage_error.h"
#include "platform/boot/driver_module.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/areas/chipset/default_board_chipset.h"
#include "platform/pe_runtime/gdb_stub.h"
#include "platform/pe_runtime/image_runtime.h"
#include "platform/report/artifact_export.h"
#include "platform/report/blame_table.h"
#include "platform/report/boot_chart.h"
#include "platform/report/board_expectations.h"
#include "platform/report/boot_report.h"
#include "platform/report/report_document.h"
#include "platform/report/image_coverage.h"
#include "platform/report/report_page.h"
#include "platform/report/rule_findings.h"

namespace {

// The exit statuses are also spelled out in kUsage, so a changed value has to be changed there
// too. 3 is used only by the two crash handlers, which end the process themselves; main returns
// the others. 2 covers unwritable output files as well as bad options.
constexpr int kExitDriverFault = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCrash = 3;
constexpr int kExitHalted = 4;
constexpr int kExitReset = 5;

const char kUsage[] =
    "Usage: bootsim [options]\n"
    "       bootsim diff [options] A B   compare two reports or boards by meaning\n"
    "                                    (bootsim diff --help)\n"
    "       bootsim capture DIR [--root ROOT]\n"
    "                                    take the board from this machine into DIR/board.toml\n"
    "                                    (bootsim capture --help)\n"
    "\n"
    "Boots an emulated x86-64 PC board with the three DXE drivers (BoardPlatformDxe,\n"
    "ImageSecurityDxe, KavrelBootDxe) loaded as modules, along the boot timeline: driver entry,\n"
    "end of DXE, ready to lock, connect, all drivers connected, ready to boot, ExitBootServices,\n"
    "virtual-address change. It prints, for every phase, the POST codes with their decoded trace\n"
    "messages, every variable a driver wrote, every protocol and configuration table a driver\n"
    "installed, memory attributes and PCDs a driver set, status codes, and every driver fault;\n"
    "then the board's sections: chipset (setup variables, controller registers, PCI Express\n"
    "window, S3 boot script), SMBIOS records decoded, image security (each load and connection\n"
    "with its outcome, the deferred images, device admission, the ready-to-lock check) and the\n"
    "provisioning boot (request, load option, restrictions, display, clean-up), the MTRRs, the\n"
    "TPM (every measurement with its digests, the PCRs) and the platform health assessment table\n"
    "(ACPI tables and calls, the PHAT decoded, the boot performance times, the hardware error\n"
    "records decoded and checked).\n"
    "\n"
    "Options:\n"
    "  --board NAME|FILE  board to boot: a name from --list-boards (the files of boards/) or a\n"
    "                   board description file (FILE.toml: a base board and what it changes;\n"
    "                   boards/README.md lists the keys). A file that does not hold (an unknown\n"
    "                   key, a value of the wrong type or out of range, a file it names that\n"
    "                   cannot be read) is refused before the boot with its file, line and key\n"
    "                   (exit status 2). Default: default\n"
    "  --print-board [NAME|FILE]\n"
    "                   write the board (default: default) as a commented board file, its\n"
    "                   base included: every key of boards/README.md with its value, in that\n"
    "                   order; read back, it boots the same board. Exit status 2 for a board\n"
    "                   that does not hold\n"
    "  --check FILE...  boot each board file and check the [[expect]] entries it holds (the exit\n"
    "                   status, an image's outcome and execution-table action, a variable, a\n"
    "                   PCR, an SMBIOS field, the MTRR type at an address, a rule of the core\n"
    "                   broken or kept, a driver fault): one line for each that fails (file,\n"
    "                   line, expected, seen). Exit status 1 when any fails, 2 when a file\n"
    "                   does not hold, 0 otherwise (boards/README.md)\n"
    "  --list-boards    list the boards --board accepts with their one-line descriptions, and\n"
    "                   exit (memory-prompt and memory-prompt-shutdown stop at the memory\n"
    "                   population prompt, which they answer with x, Esc, y or with N;\n"
    "                   link-controllers has two discrete link controllers, one downgraded)\n"
    "  --keys TEXT      the keys the user types at the console (characters as they are, scan-\n"
    "                   code keys as <Esc>, <Up>, <F1> ...: \"x<Esc>y\"); a script that runs out\n"
    "                   before the prompt is answered halts the boot there\n"
    "  --memory-prompt  boot with the memory population found invalid (PCD 502 TRUE)\n"
    "  --export DIR     also write DIR/variables/Name-GUID (efivarfs format: 4-byte attributes,\n"
    "                   then the data), DIR/post-codes.txt, DIR/report.json, DIR/boot.svg (as\n"
    "                   --plot), DIR/report.html (as --html), and what the\n"
    "                   board's sections add (DIR/smbios.bin: the SMBIOS table in the form\n"
    "                   `dmidecode --from-dump` reads, DIR/smbios-table.bin: the bare structure\n"
    "                   table; DIR/provisioning/: the provisioning\n"
    "                   option and \"SysPrepOrder\" as created, before ready to boot removes them;\n"
    "                   DIR/tpm/eventlog.bin: the TPM event log, crypto-agile format, as\n"
    "                   `tpm2_eventlog` reads it; DIR/tpm/pcrs.txt: the PCRs the log replays to;\n"
    "                   DIR/acpi/SIG.dat: every ACPI table the boot left, RSDP and root tables\n"
    "                   included, as the raw bytes the operating system would be handed).\n"
    "                   DIR must be new, empty, or an earlier export, whose files are replaced:\n"
    "                   the export is made whole beside DIR and takes its place only then, so a\n"
    "                   failed one leaves DIR as it was. --export, --plot and --html are checked\n"
    "                   before the boot\n"
    "  --boots N        boot the board N times in a row (non-volatile variables kept, as after\n"
    "                   a reset) and report every boot; the export's report.json and page hold\n"
    "                   every boot, DIR/boot-K.svg draws boot K, the board's state is the last's\n"
    "  --json           print the report as JSON instead of text: {\"schema_version\": 1,\n"
    "                   \"boots\": [...]}, a list of one for one boot (the JSON Schema is\n"
    "                   platform/report/report.schema.json)\n"
    "  --blame          also print what each driver and emulated component cost: runs of its\n"
    "                   code, their virtual time and host time, the guest instructions executed\n"
    "                   (with --images, counted by the CPU emulator in each image's code), the\n"
    "                   allocations made and those live at the end with their bytes, variables\n"
    "                   written, protocols installed, faults. Time and allocations of a run\n"
    "                   nested in another are charged to its own agent. Every report holds the\n"
    "                   table under \"blame\" (on the page, under the chart); host time and guest\n"
    "                   instructions only with --blame (host time differs from run to run)\n"
    "  --plot FILE      also write the boot chart to FILE, one self-contained SVG: a lane per\n"
    "                   driver and emulated component with a bar for each run of its code (entry\n"
    "                   point, notifications, component calls) where it ran, the phases as\n"
    "                   bands on the virtual-time axis, POST codes as ticks, faults in red\n"
    "  --html FILE      also write the report page to FILE, one self-contained HTML file: the\n"
    "                   boot chart, the memory picture (the effective memory types of every\n"
    "                   distinct MTRR state) and every part of the report as foldable tables\n"
    "                   (with --boots, the page is of the last boot, with every boot's chart\n"
    "                   and what changed from each boot to the next)\n"
    "  --modules DIR    where the driver modules (*.so) are (default: this build's modules;\n"
    "                   also settable with DXE_MODULE_DIR)\n"
    "  --images [DIR]   boot the shipped PE32+ images (*.efi) of DIR in a CPU emulator instead\n"
    "                   of the modules (default: the firmware build's output; also settable with\n"
    "                   DXE_IMAGE_DIR); a crash inside an image names the image and the offset in\n"
    "                   it, and the function when the linker map (*.map) is beside the image;\n"
    "                   a DIR with none of the board's images is refused before the boot\n"
    "  --gdb PORT       with --images: serve the GDB remote protocol for the guest on\n"
    "                   127.0.0.1:PORT and wait for gdb before the first guest instruction\n"
    "                   (gdb: target remote :PORT); breakpoints at addresses (break *ADDR) or at\n"
    "                   linker-map symbols (monitor break KavrelBootDxe!EntryPoint), single\n"
    "                   steps, registers, memory; monitor help lists the stub's commands. Each\n"
    "                   image loaded gets an ELF symbol file from its linker map in\n"
    "                   $TMPDIR/bootsim-gdb-PORT/NAME.elf (gdb: add-symbol-file FILE)\n"
    "  --image-coverage DIR\n"
    "                   with --images: also write what code of the images the boot reached, as\n"
    "                   the CPU emulator ran it: DIR/image-coverage.json and DIR/NAME.efi.txt, each\n"
    "                   function of the image's linker map with the blocks of it executed, how\n"
    "                   often and their instructions; a summary line per image on standard error\n"
    "  --fault-sweep allocations|variable-writes\n"
    "                   boot the board once for every allocation (or SetVariable call) of a\n"
    "                   clean boot from driver entry, with that one failing (SetVariable with\n"
    "                   EFI_OUT_OF_RESOURCES, then with EFI_DEVICE_ERROR), each boot in a child\n"
    "                   process; show the progress, then a table: k, the driver and the call site\n"
    "                   (functions from the module's symbols) that saw the failure, the outcome\n"
    "                   (clean, crash, hang, leak, bad free, variable store corrupted, fault,\n"
    "                   halted (fail-closed): the core stopped for a missing architectural\n"
    "                   protocol, fail-open: an image admitted that the clean boot refuses).\n"
    "                   Exit status 1 when any run did not end clean or fail-closed (--json: the\n"
    "                   runs as JSON); with --images, the shipped images are swept\n"
    "  --run-timeout SECONDS\n"
    "                   with --fault-sweep: a run that has not ended after this long hangs\n"
    "                   (default 60)\n"
    "  --jobs N         with --fault-sweep: N runs at once, each in a child process of its own\n"
    "                   (default 1); the table is the same, in the same order, for any N\n"
    "  --rules          list the rules of UEFI and PI the emulated core checks (id, fault or\n"
    "                   warning, the document and section it comes from, what breaks it), and\n"
    "                   exit; a board file can expect rules ([rules] expect, boards/README.md)\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit status: 0 when the boot showed no driver fault, 1 when it did (unimplemented service\n"
    "called, bad free, leak, stray hardware access, module or image not loadable), 3 when a\n"
    "driver crashed,\n"
    "4 when a driver halted the boot on purpose (a dead loop, as at ready to lock after an external\n"
    "image ran too early, or a console prompt that no key answers) or the core did (an architectural\n"
    "protocol missing once every driver was entered), 5 when a driver powered the\n"
    "board off or reset it (ResetSystem, as the memory population prompt does on <N>), 2 for a\n"
    "usage error or an export directory or file that cannot be written.\n";

// A command line that does not hold: one line saying what, and where the options are explained.
int UsageError(const std::string& what) {
  std::cerr << "bootsim: " << what << " (see bootsim --help)\n";
  return kExitUsage;
}

// The driver files of the board in `directory` ("BoardPlatformDxe.efi" ...), those that are there.
size_t DriverFilesIn(const std::string& directory, const emu::Board& board, const char* suffix) {
  size_t found = 0;
  std::error_code ec;
  for (const std::string& name : board.drivers)
    if (std::filesystem::is_regular_file(directory + "/" + name + suffix, ec)) ++found;
  return found;
}

// A directory named for the drivers that holds none of the board's: refused before the boot,
// which would otherwise run with no drivers at all.
bool CheckDriverDirectory(const char* option, const std::string& directory, const emu::Board& board, const char* suffix,
                          std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec)) {
    *error = std::string(option) + ": \"" + directory + "\" is no directory";
    return false;
  }
  if (DriverFilesIn(directory, board, suffix) > 0) return true;
  std::string names;
  for (const std::string& name : board.drivers) names += (names.empty() ? "" : ", ") + name + suffix;
  *error = std::string(option) + ": no driver in \"" + directory + "\" (it needs " + names + ")";
  return false;
}

void OnCrash(int signal, siginfo_t* info, void* context) {
  // Best effort in a dying process: name the signal and who was running.
  const char* what = signal == SIGSEGV  ? "SIGSEGV"
                     : signal == SIGBUS ? "SIGBUS"
                     : signal == SIGILL ? "SIGILL"
                     : signal == SIGFPE ? "SIGFPE"
                                        : "signal";
  char line[256];
  const emu::Core* core = emu::Core::Active();
  const std::string agent = core ? core->CurrentAgent() : std::string("?");
  // A jump into an unloaded image faults at the instruction fetch: the program counter is the
  // faulting address.
  const void* pc = nullptr;
  if (context != nullptr)
    pc = reinterpret_cast<const void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  const char* unloaded = pc != nullptr ? emu::UnloadedModuleAt(pc) : nullptr;
  if (unloaded == nullptr && info != nullptr) unloaded = emu::UnloadedModuleAt(info->si_addr);
  const int n =
      unloaded != nullptr
          ? std::snprintf(line, sizeof line,
                          "\nbootsim: driver fault: %s (crash): call into unloaded image %s while %s was running\n",
                          what, unloaded, agent.c_str())
          : std::snprintf(line, sizeof line, "\nbootsim: driver fault: %s (crash) while %s was running\n", what,
                          agent.c_str());
  if (n > 0) (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
  _exit(kExitCrash);
}

// Counterpart of OnCrash for image boots, registered through ImageRuntime::SetCrashHandler. The
// description arrives ready-made, so no signal name or address is worked out here; only the
// running agent is added. It ends the process with the same status as a module crash.
void OnImageCrash(const std::string& description) {
  const emu::Core* core = emu::Core::Active();
  const std::string agent = core ? core->CurrentAgent() : std::string("?");
  // _exit does not flush stdio buffers, so the reports of earlier boots still waiting in stdout
  // are pushed out first. They then also come before the fault message when both streams go to the
  // same place.
  std::fflush(stdout);
  std::fprintf(stderr, "\nbootsim: driver fault: %s (crash) while %s was running\n", description.c_str(),
               agent.c_str());
  _exit(kExitCrash);
}

// What the command line asks for, parsed and checked for form (CLI11), before any meaning.
struct Options {
  std::string boardName = "default", exportDir, moduleDir, imageDir, keys, plotFile, htmlFile;
  std::string faultSweep, coverageDir, printBoard;
  std::vector<std::string> checkFiles;
  bool memoryPrompt = false, json = false, listBoards = false, listRules = false, help = false, blame = false;
  int boots = 1;
  unsigned runTimeout = bootsim::kDefaultRunSeconds, jobs = 1, gdbPort = 0;
  // Whether each of these options was given at all (its value may be empty or its default).
  bool boardGiven = false, exportGiven = false, keysGiven = false, imagesGiven = false, bootsGiven = false;
  bool runTimeoutGiven = false, jobsGiven = false, coverageGiven = false, gdbGiven = false, checkGiven = false;
  bool printBoardGiven = false;
};

constexpr int kGoOn = -1;  // a step's "nothing to end the program with"

// Parses the command line into `o`; an exit status when the program ends here (a usage error or
// --help), else kGoOn.
int ParseCommandLine(int argc, char** argv, Options* o) {
  CLI::App app{"bootsim"};
  app.set_help_flag();  // the usage text is this program's own
  app.add_flag("-h,--help", o->help);
  auto* boardOption = app.add_option("--board", o->boardName);
  auto* exportOption = app.add_option("--export", o->exportDir);
  auto* keysOption = app.add_option("--keys", o->keys);
  app.add_flag("--memory-prompt", o->memoryPrompt);
  auto* modulesOption = app.add_option("--modules", o->moduleDir);
  auto* imagesOption = app.add_option("--images", o->imageDir)->expected(0, 1);
  auto* bootsOption = app.add_option("--boots", o->boots);
  auto* plotOption = app.add_option("--plot", o->plotFile);
  auto* htmlOption = app.add_option("--html", o->htmlFile);
  auto* sweepOption = app.add_option("--fault-sweep", o->faultSweep);
  auto* runTimeoutOption = app.add_option("--run-timeout", o->runTimeout)->check(CLI::Range(1u, 3600u));
  auto* jobsOption = app.add_option("--jobs", o->jobs)->check(CLI::Range(1u, 256u));
  app.add_flag("--json", o->json);
  app.add_flag("--blame", o->blame);
  auto* coverageOption = app.add_option("--image-coverage", o->coverageDir);
  auto* gdbOption = app.add_option("--gdb", o->gdbPort)->check(CLI::Range(1u, 65535u));
  app.add_flag("--list-boards", o->listBoards);
  auto* checkOption = app.add_option("--check", o->checkFiles);
  auto* printBoardOption = app.add_option("--print-board", o->printBoard)->expected(0, 1);
  app.add_flag("--rules", o->listRules);
  for (CLI::Option* opt : {boardOption, exportOption, keysOption, modulesOption, plotOption, htmlOption, sweepOption})
    opt->check(CLI::Validator([](std::string& v) { return v.empty() ? std::string("needs a non-empty value") : ""; },
                              "", "non-empty"));
  bootsOption->check(CLI::Range(1, 1000));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (o->help) return kGoOn;
    return UsageError(bootsim::PlainUsageError(e.what()));
  }
  o->boardGiven = boardOption->count() > 0;
  o->exportGiven = exportOption->count() > 0;
  o->keysGiven = keysOption->count() > 0;
  o->imagesGiven = imagesOption->count() > 0;
  o->bootsGiven = bootsOption->count() > 0;
  o->runTimeoutGiven = runTimeoutOption->count() > 0;
  o->jobsGiven = jobsOption->count() > 0;
  o->coverageGiven = coverageOption->count() > 0;
  o->gdbGiven = gdbOption->count() > 0;
  o->checkGiven = checkOption->count() > 0;
  o->printBoardGiven = printBoardOption->count() > 0;
  return kGoOn;
}

// --help, --rules, --list-boards: what is printed without a board.
int PrintAndExit(const Options& o) {
  if (o.help) {
    std::cout << kUsage;
    return 0;
  }
  if (o.listRules) {
    std::cout << emu::RuleTableText();
    return 0;
  }
  if (o.listBoards) {
    std::vector<emu::BoardFileEntry> files = emu::ListBoardFiles(emu::BoardFileDirectory());
    size_t width = 0;
    for (const auto& f : files) width = std::max(width, f.name.size());
    for (const auto& f : files)
      std::cout << f.name << std::string(width + 2 - f.name.size(), ' ') << f.description << "\n";
    return 0;
  }
  return kGoOn;
}

// --check FILE...: boots each file and prints the expectations it does not meet.
int RunChecks(const Options& o) {
  if (o.boardGiven || o.printBoardGiven || o.exportGiven || o.bootsGiven)
    return UsageError("--check boots the files it names: no --board, --print-board, --export or --boots with it");
  int status = 0;
  for (const std::string& file : o.checkFiles) {
    emu::Board board;
    emu::BoardFileError error;
    if (!emu::LoadBoardFile(file, &board, &error)) {
      std::cerr << "bootsim: " << error.Text() << "\n";
      status = kExitUsage;
      continue;
    }
    emu::Platform platform(board, o.imagesGiven ? emu::DriverKind::kImages : emu::DriverKind::kModules,
                           o.imagesGiven ? o.imageDir : o.moduleDir);
    platform.Boot();
    const nlohmann::json report = emu::BuildBootReport(platform);
    const std::vector<std::string> failed =
        emu::CheckExpectations(platform, report, emu::BootExitStatus(platform, report));
    for (const std::string& line : failed) std::cout << line << "\n";
    if (!failed.empty() && status == 0) status = kExitDriverFault;
    std::cerr << "bootsim: " << file << ": " << board.expectations.size() - failed.size() << " of "
              << board.expectations.size() << " expectations hold\n";
  }
  return status;
}

// The board named, with what the command line changes of it (keys, the memory prompt).
int LoadBoard(const Options& o, emu::Board* board) {
  if (bootsim::BoardChoiceError error; !bootsim::ChooseBoard(o.boardName, board, &error)) {
    if (error.usage) return UsageError(error.message);
    std::cerr << "bootsim: " << error.message << "\n";
    return kExitUsage;
  }
  if (emu::ChipsetBoardConfig* chipset = emu::ChipsetConfig(*board)) {
    std::string problem;
    if (o.keysGiven && !emu::ParseKeyScript(o.keys, &chipset->keys, &problem)) return UsageError("--keys: " + problem);
    if (o.memoryPrompt) chipset->invalidMemoryPopulation = true;
  }
  return kGoOn;
}

// The drivers and the options that go with the boot (or the sweep), checked before it.
int CheckBootOptions(const Options& o, const emu::Board& board) {
  const bool images = o.imagesGiven;
  if (images && !o.moduleDir.empty()) return UsageError("--images and --modules exclude each other");
  std::string error;
  if (images && !CheckDriverDirectory("--images", o.imageDir.empty() ? emu::DefaultImageDirectory() : o.imageDir, board,
                                      ".efi", &error))
    return UsageError(error);
  if (!images && !o.moduleDir.empty() && !CheckDriverDirectory("--modules", o.moduleDir, board, ".so", &error))
    return UsageError(error);
  if (o.gdbGiven && !images) return UsageError("--gdb debugs the images: only with --images");
  if (o.coverageGiven && !images)
    return UsageError(
        "--image-coverage is the images' coverage: only with --images (scripts/coverage covers the "
        "modules)");
  if (!o.faultSweep.empty()) {
    if (!bootsim::KnownFaultSweep(o.faultSweep))
      return UsageError("--fault-sweep: \"" + o.faultSweep + "\" is not allocations or variable-writes");
    if (o.boots != 1 || !o.exportDir.empty() || !o.plotFile.empty() || !o.htmlFile.empty() || o.blame || o.gdbGiven ||
        o.coverageGiven)
      return UsageError(
          "--fault-sweep boots the board in children of its own: no --boots, --export, --plot, "
          "--html, --blame, --gdb or --image-coverage with it");
    return kGoOn;
  }
  if (o.runTimeoutGiven)
    return UsageError("--run-timeout is the time a fault sweep gives each run: only with --fault-sweep");
  if (o.jobsGiven) return UsageError("--jobs is the number of a fault sweep's runs at once: only with --fault-sweep");
  // Every output is checked before the boot, so that a path that cannot be written is said
  // before the report and not after it.
  for (const auto& [option, file] :
       {std::pair<const char*, const std::string&>{"--plot", o.plotFile}, {"--html", o.htmlFile}})
    if (!file.empty() && !emu::CheckExportFile(file, &error)) return UsageError(std::string(option) + ": " + error);
  if (!o.exportDir.empty() && !emu::CheckExportDirectory(o.exportDir, &error)) return UsageError("--export: " + error);
  if (!o.coverageDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.coverageDir, ec);
    if (ec || !emu::CheckExportFile(o.coverageDir + "/image-coverage.json", &error))
      return UsageError("--image-coverage: \"" + o.coverageDir + "\" cannot be written");
  }
  return kGoOn;
}

void InstallCrashHandlers() {
  struct sigaction crash {};
  crash.sa_sigaction = OnCrash;
  crash.sa_flags = SA_SIGINFO;
  sigemptyset(&crash.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(s, &crash, nullptr);
  emu::ImageRuntime::SetCrashHandler(OnImageCrash);
}

// --gdb PORT: waits for gdb before the first guest instruction, with a symbol file per image.
int StartDebugger(const Options& o, emu::GdbStub* gdb) {
  std::string error;
  if (!gdb->Listen(static_cast<uint16_t>(o.gdbPort), &error)) return UsageError("--gdb: " + error);
  emu::ImageRuntime::SetDebugger(gdb);
  // Symbol files for gdb, one per image as it is loaded, at the addresses it is loaded at.
  std::error_code ec;
  const std::filesystem::path symbols =
      std::filesystem::temp_directory_path(ec) / ("bootsim-gdb-" + std::to_string(o.gdbPort));
  std::filesystem::create_directories(symbols, ec);
  if (!ec) gdb->SetSymbolDirectory(symbols.string());
  std::cerr << "bootsim: waiting for gdb on 127.0.0.1:" << o.gdbPort << " (target remote :" << o.gdbPort << ")";
  if (!ec) std::cerr << "; symbols of each image in " << symbols.string() << "/NAME.elf once it is loaded";
  std::cerr << std::endl;
  return kGoOn;
}

// Boots the board --boots times, printing each boot's report unless JSON is asked for; the
// reports of every boot, and the count of driver faults in them.
std::vector<nlohmann::json> BootAndReport(const Options& o, emu::Platform& platform, size_t* faults) {
  std::vector<nlohmann::json> all;
  for (int boot = 1; boot <= o.boots; ++boot) {
    if (boot > 1) platform.Reboot();
    platform.Boot();
    nlohmann::json report = emu::BuildBootReport(platform);
    *faults += emu::CountDriverFaults(report);
    if (!o.json) {
      if (o.boots > 1) std::cout << (boot > 1 ? "\n" : "") << "=== Boot " << boot << " of " << o.boots << " ===\n";
      std::cout << emu::RenderBootReport(report, platform.GetBoard());
      if (o.blame) std::cout << "\n" << emu::RenderBlameTable(report["blame"]);
    }
    all.push_back(std::move(report));
    // A halted or powered-off machine does not boot again by itself.
    if (platform.Halted() || platform.ResetByDriver()) break;
  }
  return all;
}

bool WriteOrSay(const std::string& path, const std::string& text) {
  std::string error;
  if (emu::WriteExportFile(path, text.data(), text.size(), &error)) return true;
  std::cerr << "bootsim: " << error << "\n";
  return false;
}

// The chart, the page, the images' coverage and the export, after the boot.
int WriteOutputs(const Options& o, emu::Platform& platform, const nlohmann::json& last,
                 const nlohmann::json& document) {
  // The chart is of the last boot; the page holds every boot, like the export.
  if (!o.plotFile.empty() && !WriteOrSay(o.plotFile, emu::RenderBootChart(last))) return kExitUsage;
  if (!o.htmlFile.empty() && !WriteOrSay(o.htmlFile, emu::RenderReportPage(document, &platform.GetBoard())))
    return kExitUsage;
  if (!o.coverageDir.empty() && platform.Runtime() != nullptr) {
    // Of the last boot, as the pictures are.
    const nlohmann::json coverage = emu::ImageCoverageJson(*platform.Runtime());
    if (!WriteOrSay(o.coverageDir + "/image-coverage.json", coverage.dump(2) + "\n")) return kExitUsage;
    for (const nlohmann::json& image : coverage["images"])
      if (!WriteOrSay(o.coverageDir + "/" + image["image"].get<std::string>() + ".txt",
                      emu::ImageCoverageListing(image)))
        return kExitUsage;
    std::cerr << emu::ImageCoverageSummary(coverage);
  }
  if (!o.exportDir.empty()) {
    std::string error;
    if (!emu::ExportBootArtifacts(platform, document, o.exportDir, &error)) {
      std::cerr << "bootsim: " << error << "\n";
      return kExitUsage;
    }
    std::cerr << "bootsim: artifacts written to " << o.exportDir << "\n";
  }
  return kGoOn;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "diff") == 0) return bootsim::RunReportDiff(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "capture") == 0) return bootsim::RunCapture(argc - 1, argv + 1);
  Options o;
  if (int status = ParseCommandLine(argc, argv, &o); status != kGoOn) return status;
  if (int status = PrintAndExit(o); status != kGoOn) return status;
  if (o.printBoardGiven) {
    if (o.boardGiven && !o.printBoard.empty()) return UsageError("--print-board names its board: no --board with it");
    if (!o.printBoard.empty()) o.boardName = o.printBoard;
  }
  if (o.checkGiven) return RunChecks(o);
  emu::Board board;
  if (int status = LoadBoard(o, &board); status != kGoOn) return status;
  if (o.printBoardGiven) {
    std::vector<std::string> unprinted;
    std::cout << emu::PrintBoardFile(board, &unprinted);
    for (const std::string& key : unprinted)
      std::cerr << "bootsim: --print-board: no value printed for " << key << "\n";
    return unprinted.empty() ? 0 : kExitDriverFault;
  }
  if (int status = CheckBootOptions(o, board); status != kGoOn) return status;
  if (!o.faultSweep.empty())
    return bootsim::RunFaultSweep(o.faultSweep, board, {o.imagesGiven ? o.imageDir : o.moduleDir, o.imagesGiven},
                                  o.json, o.runTimeout, o.jobs);

  InstallCrashHandlers();
  emu::ImageRuntime::CountInstructions(o.blame);
  emu::ImageRuntime::CoverBlocks(!o.coverageDir.empty());
  emu::GdbStub gdb;
  if (o.gdbGiven)
    if (int status = StartDebugger(o, &gdb); status != kGoOn) return status;
  auto platform = o.imagesGiven ? std::make_unique<emu::Platform>(board, emu::DriverKind::kImages, o.imageDir)
                                : std::make_unique<emu::Platform>(board, o.moduleDir);
  platform->MeasureHostTime(o.blame);
  size_t faults = 0;
  std::vector<nlohmann::json> all = BootAndReport(o, *platform, &faults);
  const nlohmann::json last = all.back();
  // One shape for any number of boots: the document, a list of one for one boot.
  const nlohmann::json document = emu::ReportDocument(std::move(all));
  if (o.json) std::cout << document.dump(2) << "\n";
  if (int status = WriteOutputs(o, *platform, last, document); status != kGoOn) return status;
  const int status = faults                      ? kExitDriverFault
                     : platform->ResetByDriver() ? kExitReset
                     : platform->Halted()        ? kExitHalted
                                                 : 0;
  gdb.Exited(status);
  return status;
}
