// The GDB remote serial protocol for the guest of the image runtime: gdb connects over TCP
// (`target remote :PORT`) and sees one x86-64 processor running the images' code. It stops at the
// first guest instruction, and then at its software breakpoints (Z0, kept by the stub: the image's
// bytes are not patched) and after each single step. Packets served: qSupported, ?, g and G, p and
// P, m and M, c, s, Z0 and z0, k, D, and qRcmd (`monitor ...`: the runtime's own commands, such as
// a breakpoint at a linker-map symbol); anything else gets the empty reply, which gdb takes for
// "not supported".
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

namespace emu {

class GdbStub {
 public:
  // What the stub needs of the stopped guest. Registers are numbered as gdb numbers amd64's:
  // 0-15 RAX RBX RCX RDX RSI RDI RBP RSP R8-R15, 16 RIP (8 bytes each), 17 EFLAGS, 18-23 CS SS DS
  // ES FS GS (4 bytes each).
  struct Target {
    std::function<bool(size_t index, uint64_t* value)> readRegister;
    std::function<bool(size_t index, uint64_t value)> writeRegister;
    std::function<std::string(const std::string& command)> monitor;
  };
  static constexpr size_t kRegisters = 24;

  GdbStub() = default;
  ~GdbStub();
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  // Listens on 127.0.0.1:port; false with the reason in *error.
  bool Listen(uint16_t port, std::string* error);
  uint16_t Port() const { return port_; }
  // Whether the guest must stop before the instruction at `pc`: the first one (gdb has not
  // connected yet), a breakpoint, or the next after a step.
  bool WantsStop(uint64_t pc) const { return serving_ && (!connected_ || stepping_ || breakpoints_.count(pc) != 0); }
  // The guest stopped at `pc`: waits for gdb the first time, reports the stop and serves its
  // commands until it continues, steps, detaches or kills.
  void Stopped(uint64_t pc, const Target& target);
  // The boot ended with `status`: gdb is told the process exited.
  void Exited(int status);
  // Breakpoints the runtime sets itself (monitor commands).
  void AddBreakpoint(uint64_t address) { breakpoints_.insert(address); }
  // Where the runtime writes an ELF symbol file for each image it loads ("" for none).
  void SetSymbolDirectory(std::string directory) { symbolDirectory_ = std::move(directory); }
  const std::string& SymbolDirectory() const { return symbolDirectory_; }

 private:
  bool ReadPacket(std::string* packet);
  void SendPacket(const std::string& data);
  std::string Handle(const std::string& packet, const Target& target, bool* resume);
  int listen_ = -1, peer_ = -1;
  uint16_t port_ = 0;
  bool serving_ = false, connected_ = false, stepping_ = false;
  std::set<uint64_t> breakpoints_;
  std::string symbolDirectory_;
};

}  // namespace emu
