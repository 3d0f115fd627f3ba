// The GDB remote serial protocol of the image runtime's stub, spoken to it over its socket the way
// gdb does: acknowledgements and checksums, the stop reply, registers, memory, breakpoints, the
// monitor, and the packets it does not serve.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/pe_runtime/gdb_stub.h"

namespace {

class GdbClient {
 public:
  explicit GdbClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;  // gdb's small packets go out at once
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~GdbClient() { close(fd_); }
  bool Connected() const { return connected_; }
  void SendRaw(const std::string& bytes) { (void)!write(fd_, bytes.data(), bytes.size()); }
  char ReadChar() {
    char c = 0;
    return read(fd_, &c, 1) == 1 ? c : '\0';
  }
  static std::string Frame(const std::string& data) {
    unsigned sum = 0;
    for (char c : data) sum = (sum + static_cast<unsigned char>(c)) & 0xFF;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum);
    return "$" + data + tail;
  }
  // Sends a packet, expects its '+', and returns the reply packet (acknowledged).
  std::string Ask(const std::string& data) {
    SendRaw(Frame(data));
    if (ReadChar() != '+') return "<no ack>";
    return Reply();
  }
  std::string Reply() {
    while (ReadChar() != '$') {
    }
    std::string data;
    for (char c; (c = ReadChar()) != '#';) data += c;
    ReadChar();
    ReadChar();
    SendRaw("+");
    return data;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

uint16_t ListeningStub(emu::GdbStub* stub) {
  for (uint16_t port = 47311; port < 47411; ++port) {
    std::string error;
    if (stub->Listen(port, &error)) return port;
  }
  return 0;
}

TEST(GdbStub, ServesRegistersMemoryBreakpointsAndTheMonitorUntilTheGuestGoesOn) {
  emu::GdbStub stub;
  const uint16_t port = ListeningStub(&stub);
  ASSERT_NE(port, 0);
  uint64_t registers[emu::GdbStub::kRegisters] = {};
  registers[16] = 0x20401248;  // RIP
  registers[17] = 0x246;       // EFLAGS
  emu::GdbStub::Target target;
  target.readRegister = [&](size_t i, uint64_t* v) {
    *v = registers[i];
    return true;
  };
  target.writeRegister = [&](size_t i, uint64_t v) {
    registers[i] = v;
    return true;
  };
  target.monitor = [](const std::string& command) { return "asked: " + command + "\n"; };
  EXPECT_TRUE(stub.WantsStop(0x1234));  // the first instruction waits for gdb
  std::thread guest([&] { stub.Stopped(0x20401248, target); });
  GdbClient gdb(port);
  ASSERT_TRUE(gdb.Connected());
  // A packet with a bad checksum is refused with '-' and nothing else.
  gdb.SendRaw("$?#00");
  EXPECT_EQ(gdb.ReadChar(), '-');
  EXPECT_EQ(gdb.Ask("qSupported:swbreak+"), "PacketSize=4000");
  EXPECT_EQ(gdb.Ask("?"), "S05");
  const std::string g = gdb.Ask("g");
  ASSERT_EQ(g.size(), 2 * (17 * 8 + 7 * 4));
  EXPECT_EQ(g.substr(16 * 16, 16), "4812402000000000");  // RIP, little-endian
  EXPECT_EQ(gdb.Ask("p11"), "46020000");                 // EFLAGS, 4 bytes
  EXPECT_EQ(gdb.Ask("p60"), "xxxxxxxx");                 // a register the stub does not have
  EXPECT_EQ(gdb.Ask("P0=efbeadde00000000"), "OK");
  EXPECT_EQ(registers[0], 0xdeadbeefu);
  // Memory: the host's, at the same address; nothing behind address 0.
  const uint64_t word = 0x0123456789abcdefull;
  char m[64];
  std::snprintf(m, sizeof m, "m%llx,8", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&word)));
  EXPECT_EQ(gdb.Ask(m), "efcdab8967452301");
  EXPECT_EQ(gdb.Ask("m0,8"), "E14");
  uint64_t target64 = 0;
  std::snprintf(m, sizeof m, "M%llx,2:3412", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&target64)));
  EXPECT_EQ(gdb.Ask(m), "OK");
  EXPECT_EQ(target64, 0x1234u);
  EXPECT_EQ(gdb.Ask("mzz,8"), "E01");
  // Breakpoints are the stub's own: the code is not patched.
  EXPECT_EQ(gdb.Ask("Z0,20401300,1"), "OK");
  EXPECT_EQ(gdb.Ask("Z1,20401300,1"), "");  // hardware breakpoints are not offered
  EXPECT_EQ(gdb.Ask("vMustReplyEmpty"), "");
  // monitor help: the output comes as an O packet, then OK.
  gdb.SendRaw(GdbClient::Frame("qRcmd,68656c70"));
  EXPECT_EQ(gdb.ReadChar(), '+');
  EXPECT_EQ(gdb.Reply(), "O" + std::string("61736b65643a2068656c700a"));  // "asked: help\n"
  EXPECT_EQ(gdb.Reply(), "OK");
  // Continue: the guest goes on, and stops at the breakpoint, not elsewhere.
  gdb.SendRaw(GdbClient::Frame("c"));
  EXPECT_EQ(gdb.ReadChar(), '+');
  guest.join();
  EXPECT_FALSE(stub.WantsStop(0x20401248));
  EXPECT_TRUE(stub.WantsStop(0x20401300));
  std::thread again([&] { stub.Stopped(0x20401300, target); });
  EXPECT_EQ(gdb.Reply(), "S05");
  // A step stops at the very next instruction; z0 removes the breakpoint.
  EXPECT_EQ(gdb.Ask("z0,20401300,1"), "OK");
  gdb.SendRaw(GdbClient::Frame("s"));
  EXPECT_EQ(gdb.ReadChar(), '+');
  again.join();
  EXPECT_TRUE(stub.WantsStop(0x20401302));
  std::thread stepped([&] { stub.Stopped(0x20401302, target); });
  EXPECT_EQ(gdb.Reply(), "S05");
  // Detached, the guest runs on without stopping.
  EXPECT_EQ(gdb.Ask("D"), "OK");
  stepped.join();
  EXPECT_FALSE(stub.WantsStop(0x20401300));
  EXPECT_FALSE(stub.WantsStop(0x20401304));
}

TEST(GdbStub, APortInUseIsRefusedWithTheReason) {
  emu::GdbStub first, second;
  const uint16_t port = ListeningStub(&first);
  ASSERT_NE(port, 0);
  std::string error;
  EXPECT_FALSE(second.Listen(port, &error));
  EXPECT_NE(error.find("cannot listen on port " + std::to_string(port)), std::string::npos) << error;
  EXPECT_FALSE(second.WantsStop(0));
}

}  // namespace
