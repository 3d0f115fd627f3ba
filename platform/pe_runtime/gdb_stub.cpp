#include "platform/pe_runtime/gdb_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace emu {

namespace {

constexpr size_t kPacketSize = 0x4000;
constexpr const char kStopTrap[] = "S05";  // SIGTRAP

size_t RegisterBytes(size_t index) { return index <= 16 ? 8 : 4; }

std::string HexBytes(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

bool ParseHex(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 16) return false;
  uint64_t v = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

// A register's value as gdb sends it: little-endian bytes.
std::string RegisterHex(uint64_t value, size_t bytes) {
  uint8_t b[8];
  std::memcpy(b, &value, 8);
  return HexBytes(b, bytes);
}

uint64_t RegisterValue(const uint8_t* bytes, size_t n) {
  uint64_t v = 0;
  std::memcpy(&v, bytes, n);
  return v;
}

// The guest sees host memory at the host's addresses: reads and writes go through the kernel, so
// that an address with nothing behind it is an error reply and not a crash of the simulator.
bool ReadMemory(uint64_t address, size_t n, std::vector<uint8_t>* out) {
  out->assign(n, 0);
  iovec local{out->data(), n}, remote{reinterpret_cast<void*>(address), n};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

bool WriteMemory(uint64_t address, std::vector<uint8_t>& bytes) {
  iovec local{bytes.data(), bytes.size()}, remote{reinterpret_cast<void*>(address), bytes.size()};
  return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

GdbStub::~GdbStub() {
  if (peer_ >= 0) close(peer_);
  if (listen_ >= 0) close(listen_);
}

bool GdbStub::Listen(uint16_t port, std::string* error) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) {
    *error = std::string("cannot open a socket: ") + std::strerror(errno);
    return false;
  }
  const int yes = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 1) != 0) {
    *error = "cannot listen on port " + std::to_string(port) + ": " + std::strerror(errno);
    close(listen_);
    listen_ = -1;
    return false;
  }
  port_ = port;
  serving_ = true;
  return true;
}

bool GdbStub::ReadPacket(std::string* packet) {
  // $data#cs; acknowledgements and interrupts between packets are skipped.
  char c;
  for (;;) {
    if (read(peer_, &c, 1) != 1) return false;
    if (c == '$') break;
  }
  std::string data;
  for (;;) {
    if (read(peer_, &c, 1) != 1) return false;
    if (c == '#') break;
    data += c;
  }
  char sum[2];
  for (char& s : sum)
    if (read(peer_, &s, 1) != 1) return false;
  unsigned expected = 0;
  for (char d : data) expected = (expected + static_cast<unsigned char>(d)) & 0xFF;
  const int hi = HexDigit(sum[0]), lo = HexDigit(sum[1]);
  const bool good = hi >= 0 && lo >= 0 && static_cast<unsigned>(hi << 4 | lo) == expected;
  const char ack = good ? '+' : '-';
  if (write(peer_, &ack, 1) != 1) return false;
  if (!good) return ReadPacket(packet);
  *packet = data;
  return true;
}

void GdbStub::SendPacket(const std::string& data) {
  unsigned sum = 0;
  for (char d : data) sum = (sum + static_cast<unsigned char>(d)) & 0xFF;
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum);
  const std::string frame = "$" + data + tail;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (write(peer_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return;
    char ack = 0;
    if (read(peer_, &ack, 1) != 1 || ack == '+') return;
  }
}

std::string GdbStub::Handle(const std::string& p, const Target& target, bool* resume) {
  if (p.empty()) return "";
  const std::string args = p.substr(1);
  switch (p[0]) {
    case '?': return kStopTrap;
    case 'g': {
      std::string out;
      for (size_t i = 0; i < kRegisters; ++i) {
        uint64_t v = 0;
        if (!target.readRegister(i, &v)) return "E01";
        out += RegisterHex(v, RegisterBytes(i));
      }
      return out;
    }
    case 'G': {
      std::vector<uint8_t> bytes;
      if (!ParseHexBytes(args, &bytes)) return "E01";
      size_t at = 0;
      for (size_t i = 0; i < kRegisters && at + RegisterBytes(i) <= bytes.size(); at += RegisterBytes(i), ++i)
        if (!target.writeRegister(i, RegisterValue(bytes.data() + at, RegisterBytes(i)))) return "E01";
      return "OK";
    }
    case 'p': {
      uint64_t index = 0, v = 0;
      if (!ParseHex(args, &index)) return "E01";
      if (index >= kRegisters) return "xxxxxxxx";  // a register the stub does not have
      if (!target.readRegister(index, &v)) return "E01";
      return RegisterHex(v, RegisterBytes(index));
    }
    case 'P': {
      const size_t eq = args.find('=');
      uint64_t index = 0;
      std::vector<uint8_t> bytes;
      if (eq == std::string::npos || !ParseHex(args.substr(0, eq), &index) || index >= kRegisters ||
          !ParseHexBytes(args.substr(eq + 1), &bytes) || bytes.size() != RegisterBytes(index))
        return "E01";
      return target.writeRegister(index, RegisterValue(bytes.data(), bytes.size())) ? "OK" : "E01";
    }
    case 'm': {
      const size_t comma = args.find(',');
      uint64_t address = 0, length = 0;
      if (comma == std::string::npos || !ParseHex(args.substr(0, comma), &address) ||
          !ParseHex(args.substr(comma + 1), &length) || length > kPacketSize / 2)
        return "E01";
      std::vector<uint8_t> bytes;
      return ReadMemory(address, length, &bytes) ? HexBytes(bytes.data(), bytes.size()) : "E14";
    }
    case 'M': {
      const size_t comma = args.find(','), colon = args.find(':');
      uint64_t address = 0, length = 0;
      std::vector<uint8_t> bytes;
      if (comma == std::string::npos || colon == std::string::npos || !ParseHex(args.substr(0, comma), &address) ||
          !ParseHex(args.substr(comma + 1, colon - comma - 1), &length) ||
          !ParseHexBytes(args.substr(colon + 1), &bytes) || bytes.size() != length)
        return "E01";
      return WriteMemory(address, bytes) ? "OK" : "E14";
    }
    case 'c':
    case 's':
      // Resuming at another address is not offered: the guest goes on where it stopped.
      stepping_ = p[0] == 's';
      *resume = true;
      return "";
    case 'Z':
    case 'z': {
      // Z0,addr,kind: a software breakpoint, kept here (the code is not patched).
      uint64_t address = 0;
      const size_t second = args.find(',', 2);
      if (args.size() < 3 || args[0] != '0' || args[1] != ',' ||
          !ParseHex(args.substr(2, second == std::string::npos ? std::string::npos : second - 2), &address))
        return "";
      if (p[0] == 'Z')
        breakpoints_.insert(address);
      else
        breakpoints_.erase(address);
      return "OK";
    }
    case 'k':
      // The boot ends with the debugger's kill.
      std::fflush(nullptr);
      _exit(0);
    case 'D':
      SendPacket("OK");
      close(peer_);
      peer_ = -1;
      serving_ = false;
      stepping_ = false;
      breakpoints_.clear();
      *resume = true;
      return "";
    case 'H': return "OK";
    case 'q': {
      if (p.rfind("qSupported", 0) == 0) return "PacketSize=4000";
      if (p == "qAttached") return "1";
      if (p == "qC") return "QC1";
      if (p == "qfThreadInfo") return "m1";
      if (p == "qsThreadInfo") return "l";
      if (p.rfind("qRcmd,", 0) == 0) {
        std::vector<uint8_t> bytes;
        if (!ParseHexBytes(p.substr(6), &bytes)) return "E01";
        const std::string text =
            target.monitor ? target.monitor(std::string(bytes.begin(), bytes.end())) : "no monitor commands\n";
        if (!text.empty()) SendPacket("O" + HexBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        return "OK";
      }
      return "";
    }
    case 'T': return "OK";  // the one thread is alive
    default: return "";
  }
}

void GdbStub::Stopped(uint64_t, const Target& target) {
  if (!serving_) return;
  const bool report = connected_;
  if (!connected_) {
    peer_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer_ < 0) {
      serving_ = false;
      return;
    }
    const int yes = 1;
    setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    connected_ = true;
  }
  stepping_ = false;
  // A stop after c or s is reported; the first one gdb asks about with '?'.
  if (report) SendPacket(kStopTrap);
  for (;;) {
    std::string packet;
    if (!ReadPacket(&packet)) {  // gdb went away: the boot goes on without it
      close(peer_);
      peer_ = -1;
      serving_ = false;
      return;
    }
    bool resume = false;
    const std::string reply = Handle(packet, target, &resume);
    if (resume) return;
    SendPacket(reply);
  }
}

void GdbStub::Exited(int status) {
  if (!serving_ || peer_ < 0) return;
  char reply[8];
  std::snprintf(reply, sizeof reply, "W%02x", status & 0xFF);
  SendPacket(reply);
  close(peer_);
  peer_ = -1;
  serving_ = false;
}

}  // namespace emu
