// bootsim: boots an emulated board with the driver modules and prints what the drivers did, phase
// by phase. A driver fault (a crash, a leak, an unimplemented service, a stray hardware access)
// makes the exit status non-zero.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <ucontext.h>
#include <unistd.h>

#include "platform/boot/driver_module.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/boards/default_board_chipset.h"
#include "platform/report/artifact_export.h"
#include "platform/report/boot_report.h"

namespace {

constexpr int kExitDriverFault = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCrash = 3;
constexpr int kExitHalted = 4;
constexpr int kExitReset = 5;

const char kUsage[] =
    "Usage: bootsim [options]\n"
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
    "  --board NAME     board to boot (default: default)\n"
    "  --list-boards    list the boards --board accepts, and exit (memory-prompt and\n"
    "                   memory-prompt-shutdown stop at the memory population prompt, which\n"
    "                   they answer with x, Esc, y or with N; link-controllers has two discrete\n"
    "                   link controllers, one of them downgraded)\n"
    "  --keys TEXT      the keys the user types at the console (characters as they are, scan-\n"
    "                   code keys as <Esc>, <Up>, <F1> ...: \"x<Esc>y\"); a script that runs out\n"
    "                   before the prompt is answered halts the boot there\n"
    "  --memory-prompt  boot with the memory population found invalid (PCD 502 TRUE)\n"
    "  --export DIR     also write DIR/variables/Name-GUID (efivarfs format: 4-byte attributes,\n"
    "                   then the data), DIR/post-codes.txt, DIR/report.json, and what the\n"
    "                   board's sections add (DIR/smbios.bin: the SMBIOS table in the form\n"
    "                   `dmidecode --from-dump` reads, DIR/smbios-table.bin: the bare structure\n"
    "                   table; DIR/provisioning/: the provisioning\n"
    "                   option and \"SysPrepOrder\" as created, before ready to boot removes them;\n"
    "                   DIR/tpm/eventlog.bin: the TPM event log, crypto-agile format, as\n"
    "                   `tpm2_eventlog` reads it; DIR/tpm/pcrs.txt: the PCRs the log replays to;\n"
    "                   DIR/acpi/SIG.dat: every ACPI table the boot left, RSDP and root tables\n"
    "                   included, as the raw bytes the operating system would be handed).\n"
    "                   DIR must be new, empty, or an earlier export, whose files are replaced\n"
    "  --boots N        boot the board N times in a row (non-volatile variables kept, as after\n"
    "                   a reset) and report every boot; the export is of the last boot\n"
    "  --json           print the report as JSON instead of text\n"
    "  --modules DIR    where the driver modules (*.so) are (default: this build's modules;\n"
    "                   also settable with DXE_MODULE_DIR)\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit status: 0 when the boot showed no driver fault, 1 when it did (unimplemented service\n"
    "called, bad free, leak, stray hardware access, module not loadable), 3 when a driver crashed,\n"
    "4 when a driver halted the boot on purpose (a dead loop, as at ready to lock after an external\n"
    "image ran too early, or a console prompt that no key answers), 5 when a driver powered the\n"
    "board off or reset it (ResetSystem, as the memory population prompt does on <N>), 2 for a\n"
    "usage error or an export directory that cannot be written.\n";

void OnCrash(int signal, siginfo_t* info, void* context) {
  // Best effort in a dying process: name the signal and who was running.
  const char* what = signal == SIGSEGV ? "SIGSEGV" : signal == SIGBUS ? "SIGBUS" : signal == SIGILL ? "SIGILL"
                                                                                 : signal == SIGFPE ? "SIGFPE"
                                                                                                    : "signal";
  char line[256];
  const emu::Core* core = emu::Core::Active();
  const std::string agent = core ? core->CurrentAgent() : std::string("?");
  // A jump into an unloaded image faults at the instruction fetch: the program counter is the
  // faulting address.
  const void* pc = nullptr;
  if (context != nullptr) pc = reinterpret_cast<const void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  const char* unloaded = pc != nullptr ? emu::UnloadedModuleAt(pc) : nullptr;
  if (unloaded == nullptr && info != nullptr) unloaded = emu::UnloadedModuleAt(info->si_addr);
  const int n = unloaded != nullptr
                    ? std::snprintf(line, sizeof line,
                                    "\nbootsim: driver fault: %s (crash): call into unloaded image %s while %s was running\n",
                                    what, unloaded, agent.c_str())
                    : std::snprintf(line, sizeof line, "\nbootsim: driver fault: %s (crash) while %s was running\n", what,
                                    agent.c_str());
  if (n > 0) (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
  _exit(kExitCrash);
}

}  // namespace

int main(int argc, char** argv) {
  std::string boardName = "default", exportDir, moduleDir, keys, bootsText = "1";
  bool keysGiven = false, memoryPrompt = false;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::cerr << "bootsim: " << arg << " needs a value\n" << kUsage;
        std::exit(kExitUsage);
      }
      *out = argv[++i];
      if (out->empty()) {
        std::cerr << "bootsim: " << arg << " needs a non-empty value\n" << kUsage;
        std::exit(kExitUsage);
      }
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--board") {
      value(&boardName);
    } else if (arg == "--export") {
      value(&exportDir);
    } else if (arg == "--keys") {
      value(&keys);
      keysGiven = true;
    } else if (arg == "--memory-prompt") {
      memoryPrompt = true;
    } else if (arg == "--modules") {
      value(&moduleDir);
    } else if (arg == "--boots") {
      value(&bootsText);
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--list-boards") {
      for (const auto& name : emu::BoardNames()) std::cout << name << "\n";
      return 0;
    } else {
      std::cerr << "bootsim: unknown option " << arg << "\n" << kUsage;
      return kExitUsage;
    }
  }
  int boots = 0;
  try {
    size_t used = 0;
    boots = std::stoi(bootsText, &used);
    if (used != bootsText.size()) boots = 0;
  } catch (...) {
    boots = 0;
  }
  if (boots < 1 || boots > 1000) {
    std::cerr << "bootsim: --boots needs a number from 1 to 1000\n" << kUsage;
    return kExitUsage;
  }
  emu::Board board;
  if (!emu::BoardByName(boardName, &board)) {
    std::cerr << "bootsim: no board named \"" << boardName << "\" (--list-boards)\n";
    return kExitUsage;
  }
  if (emu::ChipsetBoardConfig* chipset = emu::ChipsetConfig(board)) {
    if (keysGiven && !emu::ParseKeyScript(keys, &chipset->keys)) {
      std::cerr << "bootsim: --keys: unknown key name in \"" << keys << "\"\n";
      return kExitUsage;
    }
    if (memoryPrompt) chipset->invalidMemoryPopulation = true;
  }
  struct sigaction crash {};
  crash.sa_sigaction = OnCrash;
  crash.sa_flags = SA_SIGINFO;
  sigemptyset(&crash.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(s, &crash, nullptr);

  emu::Platform platform(board, moduleDir);
  nlohmann::json report, all = nlohmann::json::array();
  size_t faults = 0;
  for (int boot = 1; boot <= boots; ++boot) {
    if (boot > 1) platform.Reboot();
    platform.Boot();
    report = emu::BuildBootReport(platform);
    faults += emu::CountDriverFaults(report);
    if (json) {
      all.push_back(report);
    } else {
      if (boots > 1) std::cout << (boot > 1 ? "\n" : "") << "=== Boot " << boot << " of " << boots << " ===\n";
      std::cout << emu::RenderBootReport(report, platform.GetBoard());
    }
    // A halted or powered-off machine does not boot again by itself.
    if (platform.Halted() || platform.ResetByDriver()) break;
  }
  if (json) std::cout << (boots > 1 ? nlohmann::json{{"boots", all}} : report).dump(2) << "\n";
  if (!exportDir.empty()) {
    std::string error;
    if (!emu::ExportBootArtifacts(platform, report, exportDir, &error)) {
      std::cerr << "bootsim: " << error << "\n";
      return kExitUsage;
    }
    std::cerr << "bootsim: artifacts written to " << exportDir << "\n";
  }
  if (faults) return kExitDriverFault;
  if (platform.ResetByDriver()) return kExitReset;
  return platform.Halted() ? kExitHalted : 0;
}
