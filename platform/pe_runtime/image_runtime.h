// Runs PE32+ driver images in a CPU emulator (Unicorn) on the emulated core and machine.
//
// Memory. The guest sees host memory at the host's own addresses, so pointers pass unchanged
// between image code and the core: the image region (images, the guest stack, the stop page) is
// mapped when the runtime starts, other host data pages on first touch. Host code is never
// mapped. The device hole below 4 GiB (0xC0000000 up) is device space: every access in it goes to
// the machine with its own width.
//
// Guest to host. The service tables hold host function addresses. A guest call to one leaves the
// emulation (the fetch finds nothing mapped); the runtime reads RCX, RDX, R8, R9 and the stack
// arguments from [rsp+0x28], calls the function natively with the return address in the image's
// return pad (a few bytes of host code counted as the image's code, so the core credits the call
// to the image), sets RAX and resumes after the call.
//
// Host to guest. Image memory is not executable on the host: a native call of an image address
// (entry point, notification, protocol member, processor procedure) faults, and the fault handler
// turns it into a call of the runtime, which runs the guest function in a fresh emulation (never
// nested: every guest-to-host call has left the emulation), with the suspended guest's state
// saved and restored around it.
//
// Hardware. IN, OUT and CPUID are hooked as instructions; RDMSR, WRMSR, MOV to and from CRn,
// WBINVD, RDTSC, PAUSE, HLT, CLI, STI and PUSHFQ at their addresses, found by decoding the image's
// code from every function start of its linker map. Each goes to the machine through the same
// hardware seam (support/hw.h) the modules use. An instruction the hook does in full becomes a
// no-op of its length in the loaded copy (only CLI, STI, PUSHFQ and HLT stay), so that the
// emulator runs on past it without leaving its translated block. A PAUSE that the machine would
// take for the end of a dead loop stops the emulation first: the halt runs outside it.
//
// Reuse. A released runtime waits for the next boot (platform/boot/runtime_handle.h): an image loaded again,
// unchanged, at the same place keeps its hooks and the emulator's translations of its code.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/pe_runtime/link_map.h"
#include "platform/pe_runtime/pe_image.h"

struct uc_struct;
struct uc_context;

namespace emu {

class Machine;
class ImageRuntime;
class GdbStub;

// An instruction of an image that the runtime does itself, and the code hook that finds it.
enum class HookedOp : uint8_t { kRdmsr, kWrmsr, kReadCr, kWriteCr, kWbinvd, kRdtsc, kPause, kHlt, kCli, kSti, kPushfq };
struct HookSite {
  ImageRuntime* runtime;
  HookedOp op;
  uint8_t size;
  uint8_t cr;
  int gpr;  // unicorn register of a CR move
};
struct HookCluster {
  uint64_t begin = 0;
  std::vector<const HookSite*> sites;  // by offset from begin
};

// A block of guest code as the emulator translates and runs it (a basic block, or a part of one
// where a hook or a page boundary cuts it): how often it ran and its instructions.
struct BlockHits {
  uint64_t executions = 0;
  uint32_t instructions = 0;
};

struct GuestImage {
  std::string name;  // driver name; the file is name + ".efi"
  uint64_t base = 0, size = 0;
  uint32_t entryRva = 0;
  const uint8_t* pad = nullptr;  // the image's return pad (host code)
  std::vector<PeSection> sections;
  LinkMap map;
  size_t hookedInstructions = 0;
  uint64_t instructionsExecuted = 0;        // counted when the runtime counts instructions
  std::map<uint32_t, BlockHits> blockHits;  // by the block's RVA, when the runtime covers blocks
  bool unloaded = false;                    // its memory is gone from the guest: a call into it is a crash
  // The image as laid out and relocated, as loaded (hooked instructions made no-ops), its hooks
  // and their sites.
  std::vector<uint8_t> relocated, loaded;
  std::vector<std::unique_ptr<HookSite>> sites;
  std::vector<std::unique_ptr<HookCluster>> clusters;
  std::vector<size_t> hooks;
};

class ImageRuntime {
 public:
  explicit ImageRuntime(Machine& machine);
  ~ImageRuntime();
  ImageRuntime(const ImageRuntime&) = delete;
  ImageRuntime& operator=(const ImageRuntime&) = delete;

  // False when the emulator could not be set up; Error() says why.
  bool Ready() const { return uc_ != nullptr; }
  const std::string& Error() const { return error_; }

  // Loads the PE32+ file at `path` as driver `name`: sections laid out, relocations applied,
  // instructions hooked. The linker map beside it (same name, .map) names offsets in crash
  // reports. Null with the reason in *error when the file is no loadable image.
  const GuestImage* Load(const std::string& path, const std::string& name, std::string* error);
  // The same from the bytes of a file already read (`mapPath` names its linker map, may be
  // empty); the subsystem is not checked here.
  const GuestImage* LoadBytes(std::vector<uint8_t> bytes, const std::string& name, const std::string& mapPath,
                              std::string* error);
  // The nesting level the next host-to-guest call runs at (0: none in progress).
  int Depth() const { return depth_; }
  // Ends the guest calls at `level` and deeper as soon as the host call in progress returns:
  // the call entered at `level` returns `result` to its host caller, the deeper ones return it as
  // well (an image's Exit from its entry point, or from code its entry point called).
  void ReturnFromLevel(int level, uint64_t result) {
    returnLevel_ = level;
    returnValue_ = result;
  }
  const GuestImage* ImageAt(uint64_t address) const;
  // What a core does to an image whose entry point failed: the guest loses its memory, and a
  // call into it from the host is left to the process's crash handler.
  void Unload(const GuestImage* image);
  // "KavrelBootDxe.efi+0x2384 (EntryPoint+0x12)" inside an image, else the address in hex.
  std::string Describe(uint64_t address) const;

  // Binds a released runtime to the machine of a new boot: the images loaded so far become the
  // previous boot's, whose hooks and translations a load of the same image at the same place
  // takes over.
  void Rebind(Machine& machine);
  bool Reusable() const { return Ready() && reusable_ && boots_ < kBootsPerRuntime; }
  void Park() { parked_ = true; }
  // Released, this runtime is closed instead of waiting for the next boot.
  void Discard() { reusable_ = false; }

  // Forgets the guest calls in progress: the host frames between them were abandoned (a driver
  // halted the boot on purpose and the platform jumped back to the timeline).
  // Host memory in [begin, end) moved or changed protection: the windows onto it are dropped and
  // mapped again, as the host has it then, on the guest's next touch.
  void DropHostWindows(uint64_t begin, uint64_t end);

  void AbandonCalls() {
    depth_ = 0;
    exitRsp_.clear();
    returnLevel_ = -1;
  }

  // The guest's return addresses at its innermost call of the host, innermost first: the one
  // the call left on the stack, then those of the direct calls that led to its function (found
  // on the guest stack: a word is taken for a return address only when a call of the function
  // holding the frame before it ends there). Empty while no image calls the host.
  std::vector<void*> GuestFrames() const;
  bool InHostCall() const { return !exitRsp_.empty(); }

  struct Counts {
    uint64_t guestToHost = 0, hostToGuest = 0, hostRanges = 0;
    uint64_t reusedImages = 0;  // loaded where the boot before had left the same image
  };
  const Counts& Counted() const { return counts_; }

  // What runs when image code crashes (an access to nothing, a processor exception, a call of an
  // address that is no code): the description names the image and offset. The default prints it
  // and aborts; a handler that returns is followed by abort as well.
  using CrashHandler = void (*)(const std::string& description);
  static void SetCrashHandler(CrashHandler handler);
  // Runtimes started after this count the guest instructions they execute (a block hook: it
  // slows the emulation, so it is off unless asked). Runtimes already started keep their setting.
  static void CountInstructions(bool on);
  // Runtimes started after this also keep, for each image, the blocks of its code they executed
  // (GuestImage::blockHits): the image's coverage as the emulator ran it. It counts instructions too.
  static void CoverBlocks(bool on);
  // This boot's images, in load order.
  const std::vector<std::unique_ptr<GuestImage>>& Images() const { return images_; }
  // Runtimes started after this serve `stub` (null: none) to a debugger: a code hook stops the
  // guest where the stub wants it, and the stub's monitor commands set breakpoints at linker-map
  // symbols ("break KavrelBootDxe!EntryPoint", pending until the image is loaded).
  static void SetDebugger(GdbStub* stub);
  bool CountsInstructions() const { return countsInstructions_; }
  // Guest instructions executed in image code over this runtime's life (0 unless it counts).
  uint64_t InstructionsExecuted() const { return instructions_; }
  // Those executed in the code of each image of this boot, by image name in load order.
  std::vector<std::pair<std::string, uint64_t>> InstructionsByImage() const;

  // Runs guest code at `target` with the four register arguments and up to twelve stack
  // arguments; returns RAX. Called by the fault handler's bridge.
  uint64_t CallGuest(uint64_t target, const uint64_t registerArgs[4], const uint64_t* stackArgs);

  // Hook callbacks (internal).
  using Op = HookedOp;
  using Site = HookSite;
  using Cluster = HookCluster;
  void OnInstruction(const Site& site, uint64_t address);
  bool OnUnmapped(int type, uint64_t address, int size, int64_t value);
  void OnDeviceAccess(bool write, uint64_t address, int size, int64_t value);
  void OnInterrupt(uint32_t number);
  uint32_t OnPortRead(uint32_t port, int size);
  void OnPortWrite(uint32_t port, int size, uint32_t value);
  void OnCpuid();
  void OnBlock(uint64_t address, uint32_t size);
  void OnDebugCode(uint64_t address);

  // Whether a native call of `address` is a call into a live image of this runtime.
  bool HoldsCode(uint64_t address) const {
    if (parked_ || address - regionBase_ >= regionSize_) return false;
    const GuestImage* image = ImageAt(address);
    return image == nullptr || !image->unloaded;
  }

 private:
  // kRuntimeFault: an access the core's virtual address change took away (the core ends the call).
  enum class Stop : uint8_t { kNone, kHostCall, kSpin, kHalt, kCrash, kRuntimeFault };
  uint64_t HostCall();
  bool MapHost(uint64_t address);
  bool MapDevicePage(uint64_t address);
  bool IsHostCode(uint64_t address);
  [[noreturn]] void Crash(const std::string& what, uint64_t pc);
  std::map<uint64_t, Site> FindInstructions(const GuestImage& image);
  void AddHooks(GuestImage& image, const std::map<uint64_t, Site>& found);
  void DropHooks(GuestImage& image);

  Machine* machine_;
  uc_struct* uc_ = nullptr;
  std::string error_;
  uint8_t* region_ = nullptr;
  uint64_t regionBase_ = 0, regionSize_ = 0, nextImage_ = 0, stackTop_ = 0, stopAddress_ = 0;
  uint8_t* pads_ = nullptr;
  std::vector<std::unique_ptr<GuestImage>> images_;
  std::vector<std::unique_ptr<GuestImage>> previous_;  // of the boot before: their hooks and translations live on
  uint8_t* deviceHole_ = nullptr;                      // backing of the device hole
  std::map<uint64_t, std::unique_ptr<uint8_t[]>> devicePages_;  // backing of device pages elsewhere
  std::map<uint64_t, uint64_t> hostRanges_;                     // host memory mapped into the guest: begin -> end
  std::unordered_set<uint64_t> hostCode_;                       // host functions the guest has called
  std::vector<uc_context*> contexts_;                           // saved guest state, one per nesting level
  std::vector<uint64_t> entered_;                               // the guest address each level entered
  int depth_ = 0;
  std::vector<uint64_t> exitRsp_;  // the guest's stack pointer at each host call in progress
  bool parked_ = false, reusable_ = true;
  Stop stop_ = Stop::kNone;
  uint64_t resumeAt_ = 0, callTarget_ = 0, faultPc_ = 0;
  int returnLevel_ = -1;  // see ReturnFromLevel
  uint64_t returnValue_ = 0;
  std::string fault_;
  Counts counts_;
  // The translator appends new code to its buffer and reclaims none of it while the runtime
  // lives: what each boot retranslates (code on pages its data shares, images loaded elsewhere)
  // would stay resident for good. A runtime serves this many boots, then closes; the next boot
  // starts a fresh one and pays one boot's translation again.
  static constexpr unsigned kBootsPerRuntime = 16;
  unsigned boots_ = 1;
  // Instruction counting (CountInstructions): the decoder, and each block's count by address.
  struct BlockCount {
    uint32_t size, instructions;
    GuestImage* image;  // the image holding the block
  };
  bool countsInstructions_ = false, coversBlocks_ = false;
  size_t blockDecoder_ = 0;  // a Capstone handle (csh)
  std::unordered_map<uint64_t, BlockCount> blockInstructions_;
  // The debugger's monitor commands, and its breakpoints at symbols of images not loaded yet.
  std::string DebugMonitor(const std::string& command);
  bool BreakAtSymbol(const std::string& symbol, std::string* where);
  std::vector<std::string> pendingBreaks_;
  uint64_t instructions_ = 0;
};

}  // namespace emu
