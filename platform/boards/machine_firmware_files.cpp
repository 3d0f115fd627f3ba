#include "platform/boards/machine_firmware_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace emu {

namespace {

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

constexpr uint8_t kSmbiosEndOfTable = 127;
constexpr size_t kSmbiosHeaderSize = 4;  // type, length, handle
constexpr size_t kAcpiHeaderSize = 36;
constexpr size_t kFacsMinimumSize = 8;  // the FACS has a signature and a length, no common header

}  // namespace

bool SplitSmbiosTable(const std::vector<uint8_t>& table, std::vector<SmbiosStructureSpan>* structures,
                      std::string* problem) {
  structures->clear();
  for (size_t at = 0; at < table.size();) {
    const std::string where = "the structure at byte " + std::to_string(at);
    if (table.size() - at < kSmbiosHeaderSize) {
      *problem = where + " is shorter than its 4-byte header";
      return false;
    }
    const uint8_t type = table[at], length = table[at + 1];
    if (length < kSmbiosHeaderSize) {
      *problem = where + " (type " + std::to_string(type) + ") gives a formatted area of " + std::to_string(length) +
                 " bytes, shorter than its header";
      return false;
    }
    if (length > table.size() - at) {
      *problem = where + " (type " + std::to_string(type) + ") runs past the end of the table";
      return false;
    }
    // The string set ends at the first two NULs in a row after the formatted area; a structure
    // without strings has its two NULs right after it.
    size_t end = at + length;
    while (end + 1 < table.size() && !(table[end] == 0 && table[end + 1] == 0)) ++end;
    if (end + 1 >= table.size()) {
      *problem = where + " (type " + std::to_string(type) + ") has no end to its strings";
      return false;
    }
    SmbiosStructureSpan span{type, Le16(table, at + 2), at, end + 2 - at};
    if (type == kSmbiosEndOfTable) return true;
    structures->push_back(span);
    at = end + 2;
  }
  return true;
}

std::string AcpiTableProblem(const std::string& name, const std::vector<uint8_t>& bytes) {
  // "SSDT3": the signature and a number for the second and later tables of one signature.
  std::string signature = name;
  while (!signature.empty() && std::isdigit(static_cast<unsigned char>(signature.back()))) signature.pop_back();
  if (signature.size() != 4) return "\"" + name + "\" is no table name (4 characters, then a number)";
  const size_t minimum = signature == "FACS" ? kFacsMinimumSize : kAcpiHeaderSize;
  if (bytes.size() < minimum)
    return std::to_string(bytes.size()) + " bytes, shorter than the " + std::to_string(minimum) + "-byte header";
  if (std::memcmp(bytes.data(), signature.data(), 4) != 0)
    return "the signature is \"" + std::string(bytes.begin(), bytes.begin() + 4) + "\", not \"" + signature + "\"";
  const uint32_t length = Le32(bytes, 4);
  if (length != bytes.size())
    return "the header's length is " + std::to_string(length) + " bytes, the file " + std::to_string(bytes.size());
  return "";
}

const char* MtrrTypeShortName(uint8_t type) {
  switch (type) {
    case 0: return "UC";
    case 1: return "WC";
    case 4: return "WT";
    case 5: return "WP";
    case 6: return "WB";
    default: return "?";
  }
}

bool ParseProcMtrr(const std::string& text, std::vector<ProcMtrrRange>* ranges, std::string* problem) {
  static const struct {
    const char* name;
    uint8_t type;
  } kTypes[] = {
      {"uncachable", 0}, {"write-combining", 1}, {"write-through", 4}, {"write-protect", 5}, {"write-back", 6}};
  ranges->clear();
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    unsigned reg = 0, count = 0;
    unsigned long long base = 0, size = 0, shownBase = 0;
    char unit = 0;
    char type[32] = {};
    const std::string where = "line " + std::to_string(number) + " (\"" + line + "\")";
    if (std::sscanf(line.c_str(), "reg%u: base=0x%llx (%lluMB), size=%llu%cB, count=%u: %31s", &reg, &base, &shownBase,
                    &size, &unit, &count, type) != 7) {
      *problem = where + " is no MTRR range";
      return false;
    }
    const uint64_t scale = unit == 'K' ? 1ull << 10 : unit == 'M' ? 1ull << 20 : unit == 'G' ? 1ull << 30 : 0;
    if (scale == 0 || size == 0 || size > (UINT64_MAX / scale)) {
      *problem = where + " has no size in KB, MB or GB";
      return false;
    }
    ProcMtrrRange r{reg, base, size * scale, 0xFF};
    for (const auto& k : kTypes)
      if (std::strcmp(type, k.name) == 0) r.type = k.type;
    if (r.type == 0xFF) {
      *problem = where + " has an unknown memory type \"" + type + "\"";
      return false;
    }
    ranges->push_back(r);
  }
  return true;
}

namespace {

struct TcgAlgorithm {
  uint16_t id;
  const char* bank;
  const char* key;  // the bank as the report's PCRs name it
  size_t size;
  const char* digest;  // the OpenSSL name; null for one this system does not hash
};
constexpr TcgAlgorithm kTcgAlgorithms[] = {{0x0004, "SHA-1", "sha1", 20, "SHA1"},
                                           {0x000B, "SHA-256", "sha256", 32, "SHA256"},
                                           {0x000C, "SHA-384", "sha384", 48, "SHA384"},
                                           {0x000D, "SHA-512", "sha512", 64, "SHA512"},
                                           {0x0012, "SM3-256", "sm3_256", 32, nullptr}};

const TcgAlgorithm* AlgorithmById(uint16_t id) {
  for (const TcgAlgorithm& a : kTcgAlgorithms)
    if (a.id == id) return &a;
  return nullptr;
}

std::string HexText(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s = "0x";
  for (uint8_t b : bytes) s += kDigits[b >> 4], s += kDigits[b & 0xF];
  return s;
}

constexpr uint32_t kEvNoAction = 3;
constexpr size_t kPcrCount = 24;
constexpr char kSpecIdSignature[] = "Spec ID Event03";  // with its NUL: 16 bytes
constexpr char kStartupLocality[] = "StartupLocality";  // with its NUL: 16 bytes

// The PCRs of one bank as the replay extends them.
struct Bank {
  const TcgAlgorithm* algorithm;
  std::map<unsigned, std::vector<uint8_t>> pcrs;
  uint8_t startupLocality = 0;
  void Extend(unsigned pcr, const uint8_t* digest) {
    auto [it, fresh] = pcrs.try_emplace(pcr, std::vector<uint8_t>(algorithm->size, 0));
    if (fresh && pcr == 0) it->second.back() = startupLocality;
    if (algorithm->digest == nullptr) return;
    std::vector<uint8_t> input = it->second;
    input.insert(input.end(), digest, digest + algorithm->size);
    EVP_MD* md = EVP_MD_fetch(nullptr, algorithm->digest, nullptr);
    unsigned size = 0;
    if (md != nullptr) EVP_Digest(input.data(), input.size(), it->second.data(), &size, md, nullptr);
    EVP_MD_free(md);
  }
};

}  // namespace

bool ReplayEventLog(const std::vector<uint8_t>& log, ReplayedEventLog* replayed, std::string* problem) {
  *replayed = {};
  auto fail = [&](size_t at, const std::string& what) {
    *problem = "the event at byte " + std::to_string(at) + " " + what;
    return false;
  };
  // The first event is in the SHA-1 form (PCR, type, SHA-1 digest, size, data) in both forms.
  constexpr size_t kSha1EventHeader = 4 + 4 + 20 + 4;
  if (log.size() < kSha1EventHeader) return fail(0, "is shorter than an event header");
  const uint32_t firstSize = Le32(log, 28);
  if (firstSize > log.size() - kSha1EventHeader) return fail(0, "runs past the end of the log");
  const size_t data = kSha1EventHeader;
  std::vector<Bank> banks;
  replayed->cryptoAgile = Le32(log, 4) == kEvNoAction && firstSize >= 16 + 4 + 4 + 4 &&
                          std::memcmp(&log[data], kSpecIdSignature, sizeof kSpecIdSignature) == 0;
  if (replayed->cryptoAgile) {
    // platformClass, version minor/major/errata, uintnSize, then the algorithms.
    const size_t countAt = data + 16 + 4 + 4;
    const uint32_t count = Le32(log, countAt);
    if (count == 0 || count > 16 || countAt + 4 + 4ull * count > data + firstSize)
      return fail(0, "(the log's header) lists " + std::to_string(count) + " algorithms that do not fit it");
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t id = Le16(log, countAt + 4 + 4 * i), size = Le16(log, countAt + 6 + 4 * i);
      const TcgAlgorithm* a = AlgorithmById(id);
      if (a == nullptr || a->size != size)
        return fail(0, "(the log's header) lists algorithm " + std::to_string(id) + " of " + std::to_string(size) +
                           " bytes, which no TCG algorithm is");
      banks.push_back(Bank{a, {}, 0});
    }
  } else {
    banks.push_back(Bank{&kTcgAlgorithms[0], {}, 0});
  }
  auto note = [&](unsigned pcr, uint32_t type, const uint8_t* eventData, uint32_t size) {
    if (type != kEvNoAction || pcr != 0 || size != sizeof kStartupLocality + 1 ||
        std::memcmp(eventData, kStartupLocality, sizeof kStartupLocality) != 0)
      return;
    for (Bank& b : banks) b.startupLocality = eventData[sizeof kStartupLocality];
  };
  replayed->events = 1;
  if (!replayed->cryptoAgile) {
    const uint32_t pcr0 = Le32(log, 0), type0 = Le32(log, 4);
    if (pcr0 >= kPcrCount) return fail(0, "names PCR " + std::to_string(pcr0));
    if (type0 != kEvNoAction) banks[0].Extend(pcr0, &log[8]);
  }
  for (size_t at = data + firstSize; at < log.size();) {
    // Some firmware leaves the rest of its log area zero.
    if (std::all_of(log.begin() + static_cast<std::ptrdiff_t>(at), log.end(), [](uint8_t b) { return b == 0; })) break;
    if (log.size() - at < 8) return fail(at, "is shorter than an event header");
    const uint32_t pcr = Le32(log, at), type = Le32(log, at + 4);
    if (pcr >= kPcrCount) return fail(at, "names PCR " + std::to_string(pcr));
    size_t cursor = at + 8;
    std::vector<std::pair<Bank*, const uint8_t*>> digests;
    if (replayed->cryptoAgile) {
      if (log.size() - cursor < 4) return fail(at, "runs past the end of the log");
      const uint32_t count = Le32(log, cursor);
      cursor += 4;
      for (uint32_t i = 0; i < count; ++i) {
        if (log.size() - cursor < 2) return fail(at, "runs past the end of the log");
        const uint16_t id = Le16(log, cursor);
        Bank* bank = nullptr;
        for (Bank& b : banks)
          if (b.algorithm->id == id) bank = &b;
        if (bank == nullptr)
          return fail(at, "has a digest of algorithm " + std::to_string(id) + ", which the header does not list");
        if (log.size() - cursor - 2 < bank->algorithm->size) return fail(at, "runs past the end of the log");
        digests.push_back({bank, &log[cursor + 2]});
        cursor += 2 + bank->algorithm->size;
      }
    } else {
      if (log.size() - cursor < 20) return fail(at, "runs past the end of the log");
      digests.push_back({&banks[0], &log[cursor]});
      cursor += 20;
    }
    if (log.size() - cursor < 4) return fail(at, "runs past the end of the log");
    const uint32_t size = Le32(log, cursor);
    cursor += 4;
    if (size > log.size() - cursor) return fail(at, "runs past the end of the log");
    note(pcr, type, &log[cursor], size);
    if (type != kEvNoAction)
      for (auto& [bank, digest] : digests) bank->Extend(pcr, digest);
    ++replayed->events;
    at = cursor + size;
  }
  for (const Bank& b : banks) {
    replayed->banks.push_back(b.algorithm->bank);
    if (b.algorithm->digest == nullptr) continue;
    for (const auto& [pcr, value] : b.pcrs) replayed->pcrs[b.algorithm->key][pcr] = HexText(value);
  }
  return true;
}

}  // namespace emu
