#include "platform/pe_runtime/image_runtime.h"

#include "platform/boot/runtime_handle.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/core/call_stack.h"
#include "platform/core/core.h"
#include "platform/machine/machine.h"
#include "platform/pe_runtime/emulator_library.h"
#include "platform/pe_runtime/elf_symbol_file.h"
#include "platform/pe_runtime/gdb_stub.h"
#include "support/hw.h"

// The native side of a guest-to-host call (host_call_x64.cpp): calls `function` with the MS x64
// convention, args[0..3] in RCX, RDX, R8, R9 and args[4..15] on the stack, with `pad` as its
// return address; the pad jumps back into it.
extern "C" uint64_t ImageRuntimeHostCall(uint64_t function, const uint64_t* args, const uint8_t* pad);
extern "C" char ImageRuntimeHostCallReturn[];

namespace emu {
namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kRegionPreferred = 0x20000000;  // the same place every run when free
constexpr uint64_t kRegionSize = 32ull << 20;
constexpr uint64_t kStackBottom = 0x10000, kStackTop = 0x210000;  // 2 MiB of guest stack
constexpr uint64_t kFirstImage = 0x400000;
constexpr uint64_t kImageAlign = 0x10000;
constexpr uint64_t kDeviceSpace = 0xC0000000, kDeviceSpaceEnd = 0x100000000;
constexpr uint64_t kHostWindow = 16ull << 20;  // host memory is mapped in windows of this size at most
constexpr size_t kPadSize = 16;
constexpr size_t kMaxPads = kPage / kPadSize;
// Host-to-guest calls in progress at once (each a host frame and a saved guest state; the
// emulator itself never nests): far beyond any chain of notifications and protocol calls.
constexpr int kMaxDepth = 4096;
constexpr int kStackArgs = 12;

// Live runtimes, read by the fault handler: a plain array it can walk at any moment.
constexpr int kMaxRuntimes = 8;
ImageRuntime* gRuntimes[kMaxRuntimes];

// The emulator and disassembler, opened by the first runtime that starts (emulator_library.h).
const EmulatorLibrary* gEmulator = nullptr;

ImageRuntime* RuntimeHolding(uint64_t address) {
  for (ImageRuntime* r : gRuntimes)
    if (r != nullptr && r->HoldsCode(address)) return r;
  return nullptr;
}

// The images' frames for the core's call stacks: those of the runtime whose image is calling the
// host, named from the image's linker map.
class ImageFrames : public GuestCode {
 public:
  std::vector<void*> Frames() const override {
    for (ImageRuntime* r : gRuntimes)
      if (r != nullptr && r->InHostCall()) return r->GuestFrames();
    return {};
  }
  bool Name(const void* address, std::string* module, std::string* function, uint64_t* offset) const override {
    const auto a = reinterpret_cast<uint64_t>(address);
    for (ImageRuntime* r : gRuntimes) {
      const GuestImage* image = r != nullptr ? r->ImageAt(a) : nullptr;
      if (image == nullptr) continue;
      *module = image->name;
      *offset = a - image->base;
      // The return address is just past the call: name the function of the call itself.
      function->clear();
      image->map.FunctionAt(static_cast<uint32_t>(*offset - 1), function, nullptr);
      return true;
    }
    return false;
  }
};
const ImageFrames gImageFrames;

void DefaultCrash(const std::string& description) {
  std::fprintf(stderr, "image runtime: driver crash: %s\n", description.c_str());
}
ImageRuntime::CrashHandler gCrashHandler = DefaultCrash;
// Whether runtimes started from now on count the instructions they execute (see CountInstructions).
bool gCountInstructions = false;
// Whether they also keep the blocks of each image they execute (see CoverBlocks).
bool gCoverBlocks = false;
// The debugger runtimes started from now on serve (see SetDebugger).
GdbStub* gDebugger = nullptr;
// gdb's amd64 registers (GdbStub::Target) as the emulator names them.
constexpr int kGdbRegisters[GdbStub::kRegisters] = {
    UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSI, UC_X86_REG_RDI,
    UC_X86_REG_RBP, UC_X86_REG_RSP, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
    UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15, UC_X86_REG_RIP, UC_X86_REG_EFLAGS,
    UC_X86_REG_CS,  UC_X86_REG_SS,  UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_FS,  UC_X86_REG_GS};

// A host-to-guest call caught by the fault handler, taken over by the bridge.
struct PendingCall {
  uint64_t target, rcx, rdx, r8, r9, rsp;
};
PendingCall gPending;

}  // namespace
}  // namespace emu

// Entered in place of the faulting call, with the caller's stack as it was at the call: the
// return address on top, so returning from here returns to the caller with RAX.
extern "C" __attribute__((ms_abi, used)) uint64_t ImageRuntimeBridge() {
  const emu::PendingCall call = emu::gPending;
  emu::ImageRuntime* runtime = emu::RuntimeHolding(call.target);
  const uint64_t registers[4] = {call.rcx, call.rdx, call.r8, call.r9};
  return runtime->CallGuest(call.target, registers, reinterpret_cast<const uint64_t*>(call.rsp + 0x28));
}

namespace emu {
namespace {

struct sigaction gPreviousSegv;
bool gHandlerInstalled = false;

// The caller's stack arguments, as many as a call can pass: a caller that passes fewer leaves
// whatever its frame holds there, which the guest never reads. An address sanitizer would take
// the words past the caller's own frame for an overflow; they are read on purpose.
__attribute__((no_sanitize("address"))) void CopyStackArguments(uint64_t* to, const uint64_t* from) {
  for (int i = 0; i < kStackArgs; ++i) to[i] = from[i];
}

void OnSegv(int signal, siginfo_t* info, void* raw) {
  auto* context = static_cast<ucontext_t*>(raw);
  greg_t* g = context->uc_mcontext.gregs;
  const auto rip = static_cast<uint64_t>(g[REG_RIP]);
  if (reinterpret_cast<uint64_t>(info->si_addr) == rip && RuntimeHolding(rip) != nullptr) {
    gPending = {rip,
                static_cast<uint64_t>(g[REG_RCX]),
                static_cast<uint64_t>(g[REG_RDX]),
                static_cast<uint64_t>(g[REG_R8]),
                static_cast<uint64_t>(g[REG_R9]),
                static_cast<uint64_t>(g[REG_RSP])};
    g[REG_RIP] = reinterpret_cast<greg_t>(&ImageRuntimeBridge);
    return;
  }
  // Not ours: whatever handled the signal before does, or the default action on the retry.
  if (gPreviousSegv.sa_flags & SA_SIGINFO) {
    gPreviousSegv.sa_sigaction(signal, info, raw);
  } else if (gPreviousSegv.sa_handler == SIG_DFL || gPreviousSegv.sa_handler == SIG_IGN) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGSEGV, &dfl, nullptr);
  } else {
    gPreviousSegv.sa_handler(signal);
  }
}

// Installs the handler unless it is still the one in place: a program may have put its own in
// since (a fault campaign's child does, to report a crash), which then becomes the one chained to.
void InstallFaultHandler() {
  struct sigaction current {};
  if (gHandlerInstalled && sigaction(SIGSEGV, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
      current.sa_sigaction == OnSegv)
    return;
  struct sigaction action {};
  action.sa_sigaction = OnSegv;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &gPreviousSegv);
  gHandlerInstalled = true;
}

// Host mappings from /proc/self/maps: the one holding `address`.
struct HostMapping {
  uint64_t begin = 0, end = 0;
  bool readable = false, writable = false, executable = false;
};
bool FindHostMapping(uint64_t address, HostMapping* out) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uint64_t begin = 0, end = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %7s", &begin, &end, perms) != 3) continue;
    if (address < begin || address >= end) continue;
    *out = {begin, end, perms[0] == 'r', perms[1] == 'w', perms[2] == 'x'};
    return true;
  }
  return false;
}

int UnicornGpr(unsigned capstoneReg) {
  static const std::pair<unsigned, int> kRegs[] = {
      {X86_REG_RAX, UC_X86_REG_RAX}, {X86_REG_RBX, UC_X86_REG_RBX}, {X86_REG_RCX, UC_X86_REG_RCX},
      {X86_REG_RDX, UC_X86_REG_RDX}, {X86_REG_RSI, UC_X86_REG_RSI}, {X86_REG_RDI, UC_X86_REG_RDI},
      {X86_REG_RBP, UC_X86_REG_RBP}, {X86_REG_RSP, UC_X86_REG_RSP}, {X86_REG_R8, UC_X86_REG_R8},
      {X86_REG_R9, UC_X86_REG_R9},   {X86_REG_R10, UC_X86_REG_R10}, {X86_REG_R11, UC_X86_REG_R11},
      {X86_REG_R12, UC_X86_REG_R12}, {X86_REG_R13, UC_X86_REG_R13}, {X86_REG_R14, UC_X86_REG_R14},
      {X86_REG_R15, UC_X86_REG_R15}};
  for (const auto& [cs, uc] : kRegs)
    if (cs == capstoneReg) return uc;
  return -1;
}

int ControlRegister(unsigned capstoneReg) {
  if (capstoneReg >= X86_REG_CR0 && capstoneReg <= X86_REG_CR15) return static_cast<int>(capstoneReg - X86_REG_CR0);
  return -1;
}

uint64_t Reg(uc_engine* uc, int reg) {
  uint64_t v = 0;
  gEmulator->uc_reg_read(uc, reg, &v);
  return v;
}
void SetReg(uc_engine* uc, int reg, uint64_t v) { gEmulator->uc_reg_write(uc, reg, &v); }

// Unicorn callbacks: each forwards to the runtime in user_data.
// One code hook covers a cluster of nearby hooked instructions: the hooks of unicorn are walked
// in full for every instruction any of them covers, so fewer of them is faster.
void InstructionHook(uc_engine*, uint64_t address, uint32_t, void* user) {
  auto* cluster = static_cast<ImageRuntime::Cluster*>(user);
  const ImageRuntime::Site* site = cluster->sites[address - cluster->begin];
  if (site != nullptr) site->runtime->OnInstruction(*site, address);
}
bool UnmappedHook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user) {
  return static_cast<ImageRuntime*>(user)->OnUnmapped(type, address, size, value);
}
void DeviceHook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user) {
  static_cast<ImageRuntime*>(user)->OnDeviceAccess(type == UC_MEM_WRITE, address, size, value);
}
void InterruptHook(uc_engine*, uint32_t number, void* user) { static_cast<ImageRuntime*>(user)->OnInterrupt(number); }
uint32_t PortReadHook(uc_engine*, uint32_t port, int size, void* user) {
  return static_cast<ImageRuntime*>(user)->OnPortRead(port, size);
}
void PortWriteHook(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  static_cast<ImageRuntime*>(user)->OnPortWrite(port, size, value);
}
void DebugHook(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<ImageRuntime*>(user)->OnDebugCode(address);
}
void BlockHook(uc_engine*, uint64_t address, uint32_t size, void* user) {
  static_cast<ImageRuntime*>(user)->OnBlock(address, size);
}
int CpuidHook(uc_engine*, void* user) {
  static_cast<ImageRuntime*>(user)->OnCpuid();
  return 1;
}

// The recommended multi-byte no-ops, 1 to 9 bytes.
void WriteNop(uint8_t* at, size_t size) {
  static const uint8_t kNops[9][9] = {{0x90},
                                      {0x66, 0x90},
                                      {0x0F, 0x1F, 0x00},
                                      {0x0F, 0x1F, 0x40, 0x00},
                                      {0x0F, 0x1F, 0x44, 0x00, 0x00},
                                      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
                                      {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
                                      {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
                                      {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}};
  if (size >= 1 && size <= 9) std::memcpy(at, kNops[size - 1], size);
}

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, v);
  return text;
}

}  // namespace

void ImageRuntime::SetCrashHandler(CrashHandler handler) { gCrashHandler = handler ? handler : DefaultCrash; }
void ImageRuntime::CountInstructions(bool on) { gCountInstructions = on; }
void ImageRuntime::CoverBlocks(bool on) { gCoverBlocks = on; }
void ImageRuntime::SetDebugger(GdbStub* stub) { gDebugger = stub; }

ImageRuntime::ImageRuntime(Machine& machine) : machine_(&machine) {
  int slot = -1;
  for (int i = 0; i < kMaxRuntimes; ++i)
    if (gRuntimes[i] == nullptr) {
      slot = i;
      break;
    }
  if (slot < 0) {
    error_ = "too many image runtimes at once";
    return;
  }
  void* p = mmap(reinterpret_cast<void*>(kRegionPreferred), kRegionSize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED || reinterpret_cast<uint64_t>(p) != kRegionPreferred) {
    if (p != MAP_FAILED) munmap(p, kRegionSize);
    p = mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1,
             0);
  }
  if (p == MAP_FAILED) {
    error_ = "cannot reserve the image region";
    return;
  }
  region_ = static_cast<uint8_t*>(p);
  regionBase_ = reinterpret_cast<uint64_t>(p);
  regionSize_ = kRegionSize;
  nextImage_ = regionBase_ + kFirstImage;
  stackTop_ = regionBase_ + kStackTop;
  stopAddress_ = regionBase_;  // the stop page: reaching it ends a host-to-guest call
  std::memset(region_, 0xF4, kPage);

  void* pads = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pads == MAP_FAILED) {
    error_ = "cannot map the return pads";
    return;
  }
  pads_ = static_cast<uint8_t*>(pads);
  // Each pad: jmp qword [rip+0] to the end of the native call, then the target address.
  const uint64_t back = reinterpret_cast<uint64_t>(&ImageRuntimeHostCallReturn[0]);
  for (size_t i = 0; i < kMaxPads; ++i) {
    uint8_t* pad = pads_ + i * kPadSize;
    const uint8_t jmp[6] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(pad, jmp, 6);
    std::memcpy(pad + 6, &back, 8);
  }
  mprotect(pads_, kPage, PROT_READ | PROT_EXEC);

  // What the guest reads from a device is put here by the read hook before the load.
  void* hole = mmap(nullptr, kDeviceSpaceEnd - kDeviceSpace, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (hole != MAP_FAILED) deviceHole_ = static_cast<uint8_t*>(hole);

  std::string why;
  gEmulator = SharedEmulatorLibrary(&why);
  if (gEmulator == nullptr) {
    error_ = "cannot start the CPU emulator: " + why;
    return;
  }
  uc_engine* uc = nullptr;
  if (uc_err e = gEmulator->uc_open(UC_ARCH_X86, UC_MODE_64, &uc); e != UC_ERR_OK) {
    error_ = std::string("cannot start the CPU emulator: ") + gEmulator->uc_strerror(e);
    return;
  }
  uc_hook h;
  bool ok = gEmulator->uc_mem_map_ptr(uc, regionBase_, regionSize_, UC_PROT_ALL, region_) == UC_ERR_OK &&
            deviceHole_ != nullptr &&
            gEmulator->uc_mem_map_ptr(uc, kDeviceSpace, kDeviceSpaceEnd - kDeviceSpace, UC_PROT_READ | UC_PROT_WRITE,
                                      deviceHole_) == UC_ERR_OK;
  ok = ok && gEmulator->uc_hook_add(uc, &h,
                                    UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED | UC_HOOK_MEM_FETCH_UNMAPPED,
                                    reinterpret_cast<void*>(UnmappedHook), this, 1, 0) == UC_ERR_OK;
  ok = ok && gEmulator->uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(DeviceHook),
                                    this, kDeviceSpace, kDeviceSpaceEnd - 1) == UC_ERR_OK;
  ok = ok &&
       gEmulator->uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptHook), this, 1, 0) == UC_ERR_OK;
  ok = ok && gEmulator->uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(PortReadHook), this, 1, 0,
                                    UC_X86_INS_IN) == UC_ERR_OK;
  ok = ok && gEmulator->uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(PortWriteHook), this, 1, 0,
                                    UC_X86_INS_OUT) == UC_ERR_OK;
  ok = ok && gEmulator->uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(CpuidHook), this, 1, 0,
                                    UC_X86_INS_CPUID) == UC_ERR_OK;
  // Counting costs a callback for every block of guest code run: only when asked. The stop page
  // is not counted (reaching it ends the call). Without its decoder the runtime runs uncounted.
  if (ok && (gCountInstructions || gCoverBlocks) &&
      gEmulator->cs_open(CS_ARCH_X86, CS_MODE_64, &blockDecoder_) == CS_ERR_OK) {
    countsInstructions_ = gEmulator->uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(BlockHook), this,
                                                 regionBase_ + kPage, regionBase_ + regionSize_ - 1) == UC_ERR_OK;
    if (!countsInstructions_) gEmulator->cs_close(&blockDecoder_);
    coversBlocks_ = countsInstructions_ && gCoverBlocks;
  }
  // A debugger looks at every instruction of the images (the stop page excepted).
  if (ok && gDebugger != nullptr)
    ok = gEmulator->uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(DebugHook), this, regionBase_ + kPage,
                                regionBase_ + regionSize_ - 1) == UC_ERR_OK;
  // Below the guest stack, a guard: an overflow is a crash, not a write over the stop page.
  ok = ok && gEmulator->uc_mem_unmap(uc, regionBase_ + kPage, kStackBottom - kPage) == UC_ERR_OK;
  // One exit for good, the stop page: a start that names its own end address would renew the
  // exit set (and the translations around it) every time.
  uint64_t exit = stopAddress_;
  ok = ok && gEmulator->uc_ctl(uc, UC_CTL_WRITE(UC_CTL_UC_USE_EXITS, 1), 1) == UC_ERR_OK &&
       gEmulator->uc_ctl(uc, UC_CTL_WRITE(UC_CTL_UC_EXITS, 2), &exit, 1) == UC_ERR_OK;
  if (!ok) {
    error_ = "cannot set up the CPU emulator's memory and hooks";
    for (auto* c : contexts_)
      if (c) gEmulator->uc_context_free(c);
    gEmulator->uc_close(uc);
    return;
  }
  uc_ = uc;
  gRuntimes[slot] = this;
  SetGuestCode(&gImageFrames);
  InstallFaultHandler();
}

ImageRuntime::~ImageRuntime() {
  for (ImageRuntime*& r : gRuntimes)
    if (r == this) r = nullptr;
  for (auto* c : contexts_)
    if (c) gEmulator->uc_context_free(c);
  if (uc_) gEmulator->uc_close(uc_);
  if (countsInstructions_) gEmulator->cs_close(&blockDecoder_);
  if (pads_) munmap(pads_, kPage);
  if (deviceHole_) munmap(deviceHole_, kDeviceSpaceEnd - kDeviceSpace);
  if (region_) munmap(region_, regionSize_);
}

const GuestImage* ImageRuntime::Load(const std::string& path, const std::string& name, std::string* error) {
  if (!Ready()) {
    *error = error_;
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff length = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  std::vector<uint8_t> bytes(length > 0 ? static_cast<size_t>(length) : 0);
  if (length < 0 || !in.seekg(0) || !in.read(reinterpret_cast<char*>(bytes.data()), length)) {
    *error = "cannot read " + path;
    return nullptr;
  }
  std::string mapPath = path;
  if (mapPath.size() > 4 && mapPath.compare(mapPath.size() - 4, 4, ".efi") == 0) mapPath.resize(mapPath.size() - 4);
  const GuestImage* image = LoadBytes(std::move(bytes), name, mapPath + ".map", error);
  if (image == nullptr) *error = path + ": " + *error;
  return image;
}

const GuestImage* ImageRuntime::LoadBytes(std::vector<uint8_t> bytes, const std::string& name,
                                          const std::string& mapPath, std::string* error) {
  if (!Ready()) {
    *error = error_;
    return nullptr;
  }
  PeImageFile file;
  if (!file.Parse(std::move(bytes), error)) return nullptr;
  blockInstructions_.clear();  // the new image may take the place of code counted before
  if (images_.size() >= kMaxPads) {
    *error = "too many images";
    return nullptr;
  }
  const uint64_t size = (file.SizeOfImage() + kPage - 1) & ~(kPage - 1);
  if (nextImage_ + size > regionBase_ + regionSize_) {
    *error = "no room left in the image region";
    return nullptr;
  }
  auto image = std::make_unique<GuestImage>();
  image->name = name;
  image->base = nextImage_;
  image->size = size;
  image->entryRva = file.EntryRva();
  image->pad = pads_ + images_.size() * kPadSize;
  image->sections = file.Sections();
  image->relocated.resize(size);
  file.LoadAt(image->relocated.data(), image->base);
  nextImage_ = (nextImage_ + size + kImageAlign - 1) & ~(kImageAlign - 1);
  if (!mapPath.empty()) image->map.Read(mapPath);
  // gdb's symbols for the image at the place it was loaded: add-symbol-file DIR/NAME.elf.
  if (gDebugger != nullptr && !gDebugger->SymbolDirectory().empty() && !image->map.Empty()) {
    std::vector<ElfCodeSection> code;
    for (const PeSection& section : image->sections)
      if (section.code()) code.push_back({section.name, image->base + section.rva, section.virtualSize});
    std::vector<std::pair<uint64_t, std::string>> functions;
    for (const auto& [rva, function] : image->map.Functions()) functions.emplace_back(image->base + rva, function);
    std::string ignored;  // without the file gdb still has the monitor's breakpoints at symbols
    WriteElfSymbolFile(gDebugger->SymbolDirectory() + "/" + name + ".elf", code, functions, &ignored);
  }
  // The debugger's breakpoints at this image's symbols take their place now.
  for (auto it = pendingBreaks_.begin(); it != pendingBreaks_.end();) {
    const size_t bang = it->find('!');
    uint32_t rva = 0;
    if (gDebugger != nullptr && bang != std::string::npos && it->substr(0, bang) == name &&
        image->map.Find(it->substr(bang + 1), &rva)) {
      gDebugger->AddBreakpoint(image->base + rva);
      it = pendingBreaks_.erase(it);
    } else {
      ++it;
    }
  }

  // The boot before may have left this very image here: then its hooks and translations serve.
  bool reused = false;
  for (auto it = previous_.begin(); it != previous_.end();) {
    GuestImage& old = **it;
    const bool overlaps = old.base < image->base + image->size && image->base < old.base + old.size;
    if (!overlaps) {
      ++it;
      continue;
    }
    if (old.base == image->base && old.relocated == image->relocated) {
      image->loaded = std::move(old.loaded);
      image->sites = std::move(old.sites);
      image->clusters = std::move(old.clusters);
      image->hooks = std::move(old.hooks);
      image->hookedInstructions = old.hookedInstructions;
      reused = true;
      ++counts_.reusedImages;
    } else {
      DropHooks(old);
      gEmulator->uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), old.base, old.base + old.size);
    }
    it = previous_.erase(it);
  }
  if (!reused) {
    image->loaded = image->relocated;
    AddHooks(*image, FindInstructions(*image));
    // Code translated before these hooks existed would not see them.
    gEmulator->uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), image->base, image->base + image->size);
  }
  std::memcpy(reinterpret_cast<void*>(image->base), image->loaded.data(), size);
  images_.push_back(std::move(image));
  return images_.back().get();
}

std::map<uint64_t, ImageRuntime::Site> ImageRuntime::FindInstructions(const GuestImage& image) {
  std::map<uint64_t, Site> found;
  csh cs;
  if (gEmulator->cs_open(CS_ARCH_X86, CS_MODE_64, &cs) != CS_ERR_OK) return found;
  gEmulator->cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn* insn = gEmulator->cs_malloc(cs);
  std::vector<uint32_t> starts = image.map.Starts();
  // Decoded from the loaded copy, which runs at image.base.
  auto bytesAt = [&](uint64_t address) { return const_cast<uint8_t*>(image.loaded.data()) + (address - image.base); };
  for (const PeSection& section : image.sections) {
    if (!section.code()) continue;
    const uint64_t begin = image.base + section.rva, end = begin + section.virtualSize;
    // Decode from every function start (and from the section start), so that data between
    // functions cannot hide the instructions after it.
    std::vector<uint64_t> from = {begin};
    for (uint32_t rva : starts)
      if (image.base + rva > begin && image.base + rva < end) from.push_back(image.base + rva);
    std::sort(from.begin(), from.end());
    for (size_t i = 0; i < from.size(); ++i) {
      const uint64_t stop = i + 1 < from.size() ? from[i + 1] : end;
      uint64_t at = from[i];
      while (at < stop) {
        const uint8_t* code = bytesAt(at);
        size_t left = stop - at;
        uint64_t address = at;
        if (!gEmulator->cs_disasm_iter(cs, &code, &left, &address, insn)) {
          ++at;  // not an instruction: data or padding
          continue;
        }
        const uint64_t here = at;
        at = address;
        Site site{this, Op::kRdmsr, static_cast<uint8_t>(insn->size), 0, -1};
        switch (insn->id) {
          case X86_INS_RDMSR: site.op = Op::kRdmsr; break;
          case X86_INS_WRMSR: site.op = Op::kWrmsr; break;
          case X86_INS_WBINVD: site.op = Op::kWbinvd; break;
          case X86_INS_RDTSC: site.op = Op::kRdtsc; break;
          case X86_INS_PAUSE: site.op = Op::kPause; break;
          case X86_INS_HLT: site.op = Op::kHlt; break;
          case X86_INS_CLI: site.op = Op::kCli; break;
          case X86_INS_STI: site.op = Op::kSti; break;
          case X86_INS_PUSHFQ: site.op = Op::kPushfq; break;
          case X86_INS_MOV: {
            const cs_x86& x = insn->detail->x86;
            if (x.op_count != 2 || x.operands[0].type != X86_OP_REG || x.operands[1].type != X86_OP_REG) continue;
            const int crTo = ControlRegister(x.operands[0].reg), crFrom = ControlRegister(x.operands[1].reg);
            if (crTo >= 0) {
              site.op = Op::kWriteCr;
              site.cr = static_cast<uint8_t>(crTo);
              site.gpr = UnicornGpr(x.operands[1].reg);
            } else if (crFrom >= 0) {
              site.op = Op::kReadCr;
              site.cr = static_cast<uint8_t>(crFrom);
              site.gpr = UnicornGpr(x.operands[0].reg);
            } else {
              continue;
            }
            if (site.gpr < 0) continue;
            break;
          }
          default: continue;
        }
        if (found.count(here)) continue;
        // An instruction the hook does in full becomes a no-op of its length in the loaded
        // copy: the translated block runs straight on, where a new RIP set by the hook (or
        // unicorn's own PAUSE) would end it.
        if (site.op != Op::kHlt && site.op != Op::kCli && site.op != Op::kSti && site.op != Op::kPushfq)
          WriteNop(bytesAt(here), insn->size);
        found[here] = site;
      }
    }
  }
  gEmulator->cs_free(insn, 1);
  gEmulator->cs_close(&cs);
  return found;
}

void ImageRuntime::AddHooks(GuestImage& image, const std::map<uint64_t, Site>& found) {
  constexpr uint64_t kClusterGap = 64;
  for (auto it = found.begin(); it != found.end();) {
    auto cluster = std::make_unique<Cluster>();
    cluster->begin = it->first;
    uint64_t last = it->first;
    auto end = it;
    while (end != found.end() && end->first - last <= kClusterGap) last = (end++)->first;
    cluster->sites.assign(last - cluster->begin + 1, nullptr);
    for (; it != end; ++it) {
      image.sites.push_back(std::make_unique<Site>(it->second));
      cluster->sites[it->first - cluster->begin] = image.sites.back().get();
      ++image.hookedInstructions;
    }
    uc_hook h;
    if (gEmulator->uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(InstructionHook), cluster.get(),
                               cluster->begin, last) == UC_ERR_OK)
      image.hooks.push_back(h);
    image.clusters.push_back(std::move(cluster));
  }
}

void ImageRuntime::DropHooks(GuestImage& image) {
  for (size_t h : image.hooks) gEmulator->uc_hook_del(uc_, h);
  image.hooks.clear();
  image.clusters.clear();
  image.sites.clear();
}

const GuestImage* ImageRuntime::ImageAt(uint64_t address) const {
  for (const auto& image : images_)
    if (address >= image->base && address < image->base + image->size) return image.get();
  return nullptr;
}

void ImageRuntime::Rebind(Machine& machine) {
  machine_ = &machine;
  parked_ = false;
  depth_ = 0;
  returnLevel_ = -1;
  counts_ = {};
  fault_.clear();
  for (auto& image : images_) previous_.push_back(std::move(image));
  images_.clear();
  blockInstructions_.clear();  // its counts go to this boot's images
  nextImage_ = regionBase_ + kFirstImage;
  ++boots_;
  InstallFaultHandler();
}

namespace {
ImageRuntime* gWaiting = nullptr;  // released, for the next boot (kept to the end of the process)
}

void ImageRuntimeRelease::operator()(ImageRuntime* runtime) const {
  if (runtime == nullptr) return;
  if (gWaiting == nullptr && runtime->Reusable()) {
    runtime->Park();
    gWaiting = runtime;
    return;
  }
  delete runtime;
}

ImageRuntimeHandle AcquireImageRuntime(Machine& machine) {
  if (ImageRuntime* waiting = gWaiting) {
    gWaiting = nullptr;
    waiting->Rebind(machine);
    return ImageRuntimeHandle(waiting);
  }
  return ImageRuntimeHandle(new ImageRuntime(machine));
}

void AbandonImageCalls(ImageRuntime& runtime) { runtime.AbandonCalls(); }
std::vector<std::pair<std::string, uint64_t>> ImageRuntimeInstructionsByImage(const ImageRuntime& runtime) {
  return runtime.InstructionsByImage();
}
bool ImageRuntimeCountsInstructions(const ImageRuntime& runtime) { return runtime.CountsInstructions(); }

// A block is decoded once (from the guest's memory, which is the host's at the same address) and
// its instruction count kept until an image is loaded in the place of another.
std::vector<std::pair<std::string, uint64_t>> ImageRuntime::InstructionsByImage() const {
  std::vector<std::pair<std::string, uint64_t>> out;
  for (const auto& image : images_) out.emplace_back(image->name, image->instructionsExecuted);
  return out;
}

void ImageRuntime::OnDebugCode(uint64_t address) {
  if (gDebugger == nullptr || !gDebugger->WantsStop(address)) return;
  GdbStub::Target target;
  target.readRegister = [this](size_t index, uint64_t* value) {
    *value = 0;
    return gEmulator->uc_reg_read(uc_, kGdbRegisters[index], value) == UC_ERR_OK;
  };
  target.writeRegister = [this, address](size_t index, uint64_t value) {
    // The instruction pointer stays: the emulator is inside the instruction's hook.
    if (kGdbRegisters[index] == UC_X86_REG_RIP) return value == address;
    return gEmulator->uc_reg_write(uc_, kGdbRegisters[index], &value) == UC_ERR_OK;
  };
  target.monitor = [this](const std::string& command) { return DebugMonitor(command); };
  gDebugger->Stopped(address, target);
}

// "IMAGE!FUNCTION" or "FUNCTION" (the first image whose map has it); an image not loaded yet
// keeps the breakpoint pending.
bool ImageRuntime::BreakAtSymbol(const std::string& symbol, std::string* where) {
  const size_t bang = symbol.find('!');
  const std::string imageName = bang == std::string::npos ? "" : symbol.substr(0, bang);
  const std::string function = bang == std::string::npos ? symbol : symbol.substr(bang + 1);
  for (const auto& image : images_) {
    uint32_t rva = 0;
    if ((imageName.empty() || image->name == imageName) && image->map.Find(function, &rva)) {
      gDebugger->AddBreakpoint(image->base + rva);
      *where = Hex(image->base + rva) + " (" + image->name + ".efi+" + Hex(rva) + ")";
      return true;
    }
  }
  if (imageName.empty()) return false;
  pendingBreaks_.push_back(symbol);
  *where = "pending until " + imageName + ".efi is loaded";
  return true;
}

std::string ImageRuntime::DebugMonitor(const std::string& command) {
  std::string text = command;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  if (text == "images") {
    std::string out;
    for (const auto& image : images_)
      out += image->name + ".efi at " + Hex(image->base) + ", " + Hex(image->size) + " bytes\n";
    return out.empty() ? "no image loaded yet\n" : out;
  }
  if (text == "symbols") {
    std::string out;
    if (!gDebugger->SymbolDirectory().empty())
      for (const auto& image : images_)
        if (!image->map.Empty())
          out += "add-symbol-file " + gDebugger->SymbolDirectory() + "/" + image->name + ".elf\n";
    return out.empty() ? "no symbol file yet\n" : out;
  }
  if (text.rfind("break ", 0) == 0 || text.rfind("address ", 0) == 0) {
    const bool set = text[0] == 'b';
    const std::string symbol = text.substr(text.find(' ') + 1);
    if (!set) {
      const size_t bang = symbol.find('!');
      for (const auto& image : images_) {
        uint32_t rva = 0;
        if ((bang == std::string::npos || image->name == symbol.substr(0, bang)) &&
            image->map.Find(bang == std::string::npos ? symbol : symbol.substr(bang + 1), &rva))
          return Hex(image->base + rva) + "\n";
      }
      return "no symbol " + symbol + "\n";
    }
    std::string where;
    return BreakAtSymbol(symbol, &where) ? "breakpoint at " + symbol + ": " + where + "\n"
                                         : "no symbol " + symbol + " in the images loaded so far\n";
  }
  return "monitor commands: images; symbols (the add-symbol-file commands of the images loaded so far); break [IMAGE!]FUNCTION (a breakpoint at a linker-map symbol, "
         "pending for an image not loaded yet); address [IMAGE!]FUNCTION\n";
}

void ImageRuntime::OnBlock(uint64_t address, uint32_t size) {
  auto [it, added] = blockInstructions_.try_emplace(address, BlockCount{size, 0, nullptr});
  if (added || it->second.size != size) {
    cs_insn* insn = gEmulator->cs_malloc(blockDecoder_);
    const uint8_t* code = reinterpret_cast<const uint8_t*>(address);
    size_t left = size;
    uint64_t at = address;
    uint32_t n = 0;
    while (left > 0 && gEmulator->cs_disasm_iter(blockDecoder_, &code, &left, &at, insn)) ++n;
    gEmulator->cs_free(insn, 1);
    it->second = BlockCount{size, n, const_cast<GuestImage*>(ImageAt(address))};
  }
  if (GuestImage* image = it->second.image; image != nullptr) {
    image->instructionsExecuted += it->second.instructions;
    if (coversBlocks_) {
      BlockHits& hits = image->blockHits[static_cast<uint32_t>(address - image->base)];
      ++hits.executions;
      hits.instructions = it->second.instructions;
    }
  }
  instructions_ += it->second.instructions;
}

void DropImageHostWindows(ImageRuntime& runtime, uint64_t begin, uint64_t end) { runtime.DropHostWindows(begin, end); }

void ImageRuntime::DropHostWindows(uint64_t begin, uint64_t end) {
  for (auto it = hostRanges_.begin(); it != hostRanges_.end();) {
    const bool devicePage = devicePages_.count(it->first) != 0;
    if (devicePage || it->second <= begin || it->first >= end) {
      ++it;
      continue;
    }
    gEmulator->uc_mem_unmap(uc_, it->first, it->second - it->first);
    it = hostRanges_.erase(it);
  }
}

void ImageRuntime::Unload(const GuestImage* image) {
  reusable_ = false;  // its range is gone from the guest's memory
  for (auto& owned : images_)
    if (owned.get() == image && !owned->unloaded) {
      owned->unloaded = true;
      gEmulator->uc_mem_unmap(uc_, owned->base, owned->size);
      gEmulator->uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), owned->base, owned->base + owned->size);
    }
}

std::string ImageRuntime::Describe(uint64_t address) const {
  const GuestImage* image = ImageAt(address);
  if (image == nullptr) return Hex(address);
  const uint32_t rva = static_cast<uint32_t>(address - image->base);
  std::string text = image->name + ".efi+" + Hex(rva);
  if (std::string symbol = image->map.Describe(rva); !symbol.empty()) text += " (" + symbol + ")";
  return text;
}

uint64_t ImageRuntime::CallGuest(uint64_t target, const uint64_t registerArgs[4], const uint64_t* stackArgs) {
  const int depth = depth_;
  if (depth >= kMaxDepth) Crash("host-to-guest calls nested too deeply", target);
  if (static_cast<size_t>(depth) >= entered_.size()) {
    entered_.push_back(0);
    uc_context* context = nullptr;
    if (gEmulator->uc_context_alloc(uc_, &context) != UC_ERR_OK) Crash("no memory for the guest state", target);
    contexts_.push_back(context);
  }
  uint64_t rsp = stackTop_;
  if (depth > 0) {
    gEmulator->uc_context_save(uc_, contexts_[depth - 1]);
    rsp = (Reg(uc_, UC_X86_REG_RSP) - 0x100) & ~0xFull;
  }
  // Entry frame: return address (the stop page), the register arguments' home space, the stack
  // arguments; RSP is 8 off a 16-byte boundary at entry, as after a call.
  rsp -= 8 + 0x20 + 8 * kStackArgs;
  if (rsp < regionBase_ + kStackBottom) Crash("guest stack exhausted", target);
  auto* frame = reinterpret_cast<uint64_t*>(rsp);
  frame[0] = stopAddress_;
  for (int i = 1; i < 5; ++i) frame[i] = 0;
  CopyStackArguments(frame + 5, stackArgs);
  SetReg(uc_, UC_X86_REG_RCX, registerArgs[0]);
  SetReg(uc_, UC_X86_REG_RDX, registerArgs[1]);
  SetReg(uc_, UC_X86_REG_R8, registerArgs[2]);
  SetReg(uc_, UC_X86_REG_R9, registerArgs[3]);
  SetReg(uc_, UC_X86_REG_RSP, rsp);
  SetReg(uc_, UC_X86_REG_RFLAGS, 0x2);
  entered_[depth] = target;
  ++depth_;
  ++counts_.hostToGuest;
  uint64_t pc = target;
  for (;;) {
    stop_ = Stop::kNone;
    faultPc_ = 0;
    const uc_err err = gEmulator->uc_emu_start(uc_, pc, 0, 0, 0);
    const Stop stop = stop_;
    if (stop == Stop::kNone) {
      pc = Reg(uc_, UC_X86_REG_RIP);
      if (err == UC_ERR_OK && pc == stopAddress_) break;
      Crash(fault_.empty() ? std::string("emulation stopped: ") + gEmulator->uc_strerror(err) : fault_, pc);
    }
    switch (stop) {
      case Stop::kHostCall:
        pc = HostCall();
        if (returnLevel_ >= 0 && depth >= returnLevel_) {
          // The host call ended this level (an image's Exit): its result is the level's.
          SetReg(uc_, UC_X86_REG_RAX, returnValue_);
          if (depth == returnLevel_) returnLevel_ = -1;
          goto returned;
        }
        if (pc == stopAddress_) goto returned;  // it was a tail call
        break;
      case Stop::kSpin:
        SpinPause();  // may end the boot here, outside the emulation
        pc = resumeAt_;
        break;
      case Stop::kRuntimeFault:
        // Outside the emulation now: the core ends the runtime call it guards.
        AbandonCalls();
        Core::Active()->StopRuntimeCall();
      case Stop::kHalt:
        // A halted processor with nothing to wake it spins until the machine calls it a dead loop.
        for (uint64_t i = 0; i < kHaltSpinLimit; ++i) SpinPause();
        pc = resumeAt_;
        break;
      default: Crash(fault_, faultPc_ ? faultPc_ : Reg(uc_, UC_X86_REG_RIP));
    }
  }
returned:
  --depth_;
  const uint64_t result = Reg(uc_, UC_X86_REG_RAX);
  if (depth > 0) gEmulator->uc_context_restore(uc_, contexts_[depth - 1]);
  return result;
}

uint64_t ImageRuntime::HostCall() {
  const uint64_t target = callTarget_;
  const uint64_t rsp = Reg(uc_, UC_X86_REG_RSP);
  const uint64_t returnAddress = *reinterpret_cast<const uint64_t*>(rsp);
  // A tail call returns to whoever called the guest: the image entered at this level made it.
  const GuestImage* caller = ImageAt(returnAddress == stopAddress_ ? entered_[depth_ - 1] : returnAddress);
  if (caller == nullptr) Crash("call of " + Hex(target) + " from outside the images", returnAddress);
  if (!IsHostCode(target)) Crash("call of address " + Hex(target) + ", which is no code", returnAddress);
  uint64_t args[4 + kStackArgs];
  args[0] = Reg(uc_, UC_X86_REG_RCX);
  args[1] = Reg(uc_, UC_X86_REG_RDX);
  args[2] = Reg(uc_, UC_X86_REG_R8);
  args[3] = Reg(uc_, UC_X86_REG_R9);
  std::memcpy(args + 4, reinterpret_cast<const void*>(rsp + 0x28), 8 * kStackArgs);
  ++counts_.guestToHost;
  exitRsp_.push_back(rsp);
  const uint64_t result = ImageRuntimeHostCall(target, args, caller->pad);
  if (!exitRsp_.empty()) exitRsp_.pop_back();
  SetReg(uc_, UC_X86_REG_RAX, result);
  SetReg(uc_, UC_X86_REG_RSP, rsp + 8);
  return returnAddress;
}

std::vector<void*> ImageRuntime::GuestFrames() const {
  constexpr size_t kMaxFrames = 8;
  constexpr uint64_t kScanBytes = 0x2000;
  std::vector<void*> frames;
  if (exitRsp_.empty()) return frames;
  const uint64_t rsp = exitRsp_.back();
  if (rsp < regionBase_ || rsp + 8 > stackTop_) return frames;
  uint64_t address = *reinterpret_cast<const uint64_t*>(rsp);
  const GuestImage* image = ImageAt(address);
  if (image == nullptr || image->unloaded) return frames;
  frames.push_back(reinterpret_cast<void*>(address));
  const uint64_t end = std::min(stackTop_, rsp + kScanBytes);
  for (uint64_t at = rsp + 8; at + 8 <= end && frames.size() < kMaxFrames; at += 8) {
    uint32_t start = 0;
    if (!image->map.FunctionAt(static_cast<uint32_t>(address - image->base), nullptr, &start)) break;
    const uint64_t value = *reinterpret_cast<const uint64_t*>(at);
    if (value == stopAddress_) break;  // the bottom of this entry into the guest
    const GuestImage* holder = ImageAt(value);
    if (holder == nullptr || holder->unloaded || value - holder->base < 5) continue;
    // A direct call (E8 rel32) ending at `value` whose target is the function of the frame before.
    const uint64_t call = value - holder->base - 5;
    if (call + 5 > holder->relocated.size() || holder->relocated[call] != 0xE8) continue;
    int32_t displacement = 0;
    std::memcpy(&displacement, holder->relocated.data() + call + 1, sizeof displacement);
    if (value + static_cast<int64_t>(displacement) != image->base + start) continue;
    frames.push_back(reinterpret_cast<void*>(value));
    image = holder;
    address = value;
  }
  return frames;
}

bool ImageRuntime::IsHostCode(uint64_t address) {
  if (hostCode_.count(address)) return true;
  HostMapping m;
  if (!FindHostMapping(address, &m) || !m.executable) return false;
  hostCode_.insert(address);
  return true;
}

bool ImageRuntime::MapHost(uint64_t address) {
  HostMapping m;
  if (!FindHostMapping(address, &m) || !m.readable || m.executable) return false;
  uint64_t begin = std::max(m.begin, address & ~(kHostWindow - 1));
  uint64_t end = std::min(m.end, (address | (kHostWindow - 1)) + 1);
  // Stay clear of what is mapped already (earlier windows, the image region, device space).
  auto next = hostRanges_.upper_bound(address);
  if (next != hostRanges_.end()) end = std::min(end, next->first);
  if (next != hostRanges_.begin()) begin = std::max(begin, std::prev(next)->second);
  if (regionBase_ >= address) end = std::min(end, regionBase_);
  if (regionBase_ + regionSize_ <= address) begin = std::max(begin, regionBase_ + regionSize_);
  if (address < kDeviceSpace) end = std::min(end, kDeviceSpace);
  if (address >= kDeviceSpaceEnd) begin = std::max(begin, kDeviceSpaceEnd);
  if (begin > address || end <= address) return false;
  if (gEmulator->uc_mem_map_ptr(uc_, begin, end - begin, UC_PROT_READ | UC_PROT_WRITE,
                                reinterpret_cast<void*>(begin)) != UC_ERR_OK)
    return false;
  hostRanges_[begin] = end;
  ++counts_.hostRanges;
  return true;
}

bool ImageRuntime::MapDevicePage(uint64_t address) {
  const uint64_t page = address & ~(kPage - 1);
  auto buffer = std::make_unique<uint8_t[]>(kPage);
  uc_hook h;
  if (gEmulator->uc_mem_map_ptr(uc_, page, kPage, UC_PROT_READ | UC_PROT_WRITE, buffer.get()) != UC_ERR_OK)
    return false;
  devicePages_[page] = std::move(buffer);
  if (gEmulator->uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(DeviceHook), this,
                             page, page + kPage - 1) != UC_ERR_OK)
    return false;
  hostRanges_[page] = page + kPage;  // taken: no host window may cover it
  return true;
}

bool ImageRuntime::OnUnmapped(int type, uint64_t address, int size, int64_t value) {
  if (address - regionBase_ < regionSize_) {
    if (address - regionBase_ < kStackBottom) {
      fault_ = "guest stack overflow (" + std::string(type == UC_MEM_WRITE_UNMAPPED ? "write" : "access") + " at " +
               Hex(address) + ")";
      stop_ = Stop::kCrash;
      return false;
    }
    // Otherwise only an unloaded image leaves a hole in the region.
    const GuestImage* image = ImageAt(address);
    fault_ = std::string(type == UC_MEM_FETCH_UNMAPPED ? "call into" : "access to") + " unloaded image " +
             (image ? image->name : std::string("?")) + " (" + Describe(address) + ")";
    stop_ = Stop::kCrash;
    return false;
  }
  if (type == UC_MEM_FETCH_UNMAPPED) {
    // A call (or jump) out of the image: the host runs it once the emulation has stopped.
    callTarget_ = address;
    stop_ = Stop::kHostCall;
    return false;
  }
  const bool write = type == UC_MEM_WRITE_UNMAPPED;
  // Memory the virtual address change took away: boot-services memory the OS reclaimed (recorded,
  // and accessible again) or an old runtime address (recorded; the runtime call ends).
  if (Core* core = Core::Active()) {
    const uint64_t pc = Reg(uc_, UC_X86_REG_RIP);
    const GuestImage* image = ImageAt(pc);
    const StrayAccess stray =
        core->OnStrayAccess(address, reinterpret_cast<const void*>(pc), image ? image->name : core->CurrentAgent());
    if (stray == StrayAccess::kStopped) {
      stop_ = Stop::kRuntimeFault;
      return false;
    }
  }
  // The access that found the page unmapped is not replayed as a store: do it here.
  if (MapHost(address)) {
    if (write) std::memcpy(reinterpret_cast<void*>(address), &value, static_cast<size_t>(size));
    return true;
  }
  // A device the board placed outside the device hole. A load is replayed through the new
  // page's hook; a store is forwarded here.
  if (machine_->MmioDeviceAt(address) != nullptr && MapDevicePage(address)) {
    if (write) OnDeviceAccess(true, address, size, value);
    return true;
  }
  fault_ = std::string(write ? "write of " : "read of ") + std::to_string(size) + " bytes at unmapped address " +
           Hex(address);
  stop_ = Stop::kCrash;
  return false;
}

void ImageRuntime::OnDeviceAccess(bool write, uint64_t address, int size, int64_t value) {
  const uint64_t v = static_cast<uint64_t>(value);
  if (write) {
    switch (size) {
      case 1: MmioWrite8(address, static_cast<uint8_t>(v)); break;
      case 2: MmioWrite16(address, static_cast<uint16_t>(v)); break;
      case 4: MmioWrite32(address, static_cast<uint32_t>(v)); break;
      default: MmioWrite64(address, v); break;
    }
    return;
  }
  // The load reads the page after this hook: put the device's answer there.
  uint64_t answer = 0;
  switch (size) {
    case 1: answer = MmioRead8(address); break;
    case 2: answer = MmioRead16(address); break;
    case 4: answer = MmioRead32(address); break;
    default: answer = MmioRead64(address); break;
  }
  uint8_t* backing = nullptr;
  if (address >= kDeviceSpace && address < kDeviceSpaceEnd) {
    backing = deviceHole_ + (address - kDeviceSpace);
  } else if (auto page = devicePages_.find(address & ~(kPage - 1)); page != devicePages_.end()) {
    backing = page->second.get() + (address & (kPage - 1));
  }
  // (An access that runs over the end of a device page reads the rest as the page holds it.)
  const uint64_t room = kPage - (address & (kPage - 1));
  if (backing != nullptr) std::memcpy(backing, &answer, std::min<uint64_t>({static_cast<uint64_t>(size), 8, room}));
}

void ImageRuntime::OnInstruction(const Site& site, uint64_t address) {
  uc_engine* uc = uc_;
  switch (site.op) {
    case Op::kRdmsr: {
      const uint64_t v = ReadMsr(static_cast<uint32_t>(Reg(uc, UC_X86_REG_RCX)));
      SetReg(uc, UC_X86_REG_RAX, static_cast<uint32_t>(v));
      SetReg(uc, UC_X86_REG_RDX, v >> 32);
      break;
    }
    case Op::kWrmsr:
      WriteMsr(static_cast<uint32_t>(Reg(uc, UC_X86_REG_RCX)),
               (Reg(uc, UC_X86_REG_RDX) << 32) | static_cast<uint32_t>(Reg(uc, UC_X86_REG_RAX)));
      break;
    case Op::kReadCr: {
      uint64_t v = 0;
      if (site.cr == 0)
        v = ReadCr0();
      else if (site.cr == 3)
        v = ReadCr3();
      else if (site.cr == 4)
        v = ReadCr4();
      SetReg(uc, site.gpr, v);
      break;
    }
    case Op::kWriteCr: {
      const uint64_t v = Reg(uc, site.gpr);
      if (site.cr == 0)
        WriteCr0(v);
      else if (site.cr == 3)
        WriteCr3(v);
      else if (site.cr == 4)
        WriteCr4(v);
      break;
    }
    case Op::kWbinvd: WriteBackInvalidateCaches(); break;
    case Op::kRdtsc: {
      const uint64_t v = ReadTsc();
      SetReg(uc, UC_X86_REG_RAX, static_cast<uint32_t>(v));
      SetReg(uc, UC_X86_REG_RDX, v >> 32);
      break;
    }
    case Op::kPause:
      if (machine_->NextSpinHalts()) {
        // The machine ends the boot on this one: not from inside the emulator.
        stop_ = Stop::kSpin;
        resumeAt_ = address + site.size;
        gEmulator->uc_emu_stop(uc);
        return;
      }
      SpinPause();
      break;
    case Op::kHlt:
      stop_ = Stop::kHalt;
      resumeAt_ = address + site.size;
      gEmulator->uc_emu_stop(uc);
      return;
    // These three run on as unicorn's own afterwards: its interrupt flag changes nothing, and
    // PUSHFQ pushes the flags set here.
    case Op::kCli: InterruptsOff(); break;
    case Op::kSti: InterruptsOn(); break;
    case Op::kPushfq: {
      constexpr uint64_t kTrap = 1ull << 8;
      const uint64_t flags = ReadFlags() & ~kTrap;
      SetReg(uc, UC_X86_REG_RFLAGS, flags);
      break;
    }
  }
  // The others are no-ops in the loaded image now (see HookInstructions): nothing to step over.
}

void ImageRuntime::OnInterrupt(uint32_t number) {
  static const char* const kNames[] = {"divide error",
                                       "debug exception",
                                       "NMI",
                                       "breakpoint (int3)",
                                       "overflow",
                                       "bound range",
                                       "invalid opcode",
                                       "device not available",
                                       "double fault",
                                       "coprocessor overrun",
                                       "invalid TSS",
                                       "segment not present",
                                       "stack fault",
                                       "general protection fault",
                                       "page fault"};
  fault_ = "processor exception " + std::to_string(number);
  if (number < std::size(kNames)) fault_ += std::string(" (") + kNames[number] + ")";
  // A breakpoint is a trap: RIP is past the one-byte int3 that raised it.
  faultPc_ = Reg(uc_, UC_X86_REG_RIP) - (number == 3 ? 1 : 0);
  stop_ = Stop::kCrash;
  gEmulator->uc_emu_stop(uc_);
}

uint32_t ImageRuntime::OnPortRead(uint32_t port, int size) {
  const auto p = static_cast<uint16_t>(port);
  if (size == 1) return IoRead8(p);
  if (size == 2) return IoRead16(p);
  return IoRead32(p);
}

void ImageRuntime::OnPortWrite(uint32_t port, int size, uint32_t value) {
  const auto p = static_cast<uint16_t>(port);
  if (size == 1)
    IoWrite8(p, static_cast<uint8_t>(value));
  else if (size == 2)
    IoWrite16(p, static_cast<uint16_t>(value));
  else
    IoWrite32(p, value);
}

void ImageRuntime::OnCpuid() {
  uint32_t a, b, c, d;
  ReadCpuidEx(static_cast<uint32_t>(Reg(uc_, UC_X86_REG_RAX)), static_cast<uint32_t>(Reg(uc_, UC_X86_REG_RCX)), &a, &b,
              &c, &d);
  SetReg(uc_, UC_X86_REG_RAX, a);
  SetReg(uc_, UC_X86_REG_RBX, b);
  SetReg(uc_, UC_X86_REG_RCX, c);
  SetReg(uc_, UC_X86_REG_RDX, d);
}

void ImageRuntime::Crash(const std::string& what, uint64_t pc) {
  gCrashHandler(what + " at " + Describe(pc));
  std::abort();
}

}  // namespace emu
