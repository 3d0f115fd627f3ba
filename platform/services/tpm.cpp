#include "platform/services/tpm.h"

#include <cstring>

#include <openssl/evp.h>

#include "platform/text/text_format.h"
#include "support/uefi/tcg_events.h"

namespace emu {
namespace {

Tpm* gActive = nullptr;

constexpr char kSpecIdSignature[16] = "Spec ID Event03";
constexpr uint8_t kSpecErrata = 2;
constexpr uint8_t kUintnSize64 = 2;

template <size_t N>
std::array<uint8_t, N> Digest(const EVP_MD* md, const void* a, size_t aSize, const void* b = nullptr,
                              size_t bSize = 0) {
  std::array<uint8_t, N> out{};
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, a, aSize) == 1 &&
      (b == nullptr || EVP_DigestUpdate(ctx, b, bSize) == 1))
    EVP_DigestFinal_ex(ctx, out.data(), &length);
  EVP_MD_CTX_free(ctx);
  return out;
}

template <size_t N>
void Extend(const EVP_MD* md, std::array<uint8_t, N>& pcr, const std::array<uint8_t, N>& digest) {
  pcr = Digest<N>(md, pcr.data(), N, digest.data(), N);
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

// A bounded little-endian reader over the log.
struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  bool ok = true;
  bool Has(size_t n) const { return ok && n <= bytes.size() - at; }
  uint32_t Get(size_t n) {
    if (!Has(n)) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    at += n;
    return v;
  }
  const uint8_t* Take(size_t n) {
    if (!Has(n)) {
      ok = false;
      return nullptr;
    }
    const uint8_t* p = bytes.data() + at;
    at += n;
    return p;
  }
};

}  // namespace

TpmDigests TpmDigests::Of(const void* data, size_t size) {
  TpmDigests d;
  d.sha1 = Digest<20>(EVP_sha1(), data, size);
  d.sha256 = Digest<32>(EVP_sha256(), data, size);
  return d;
}

Tpm::Tpm() = default;

Tpm::~Tpm() {
  if (gActive == this) gActive = nullptr;
}

Tpm* Tpm::Active() { return gActive; }

void Tpm::PowerOn() {
  sha1_ = {};
  sha256_ = {};
  events_.clear();
  gActive = this;
}

bool Tpm::HashLogExtend(uint32_t pcr, uint32_t eventType, const void* hashData, size_t hashSize,
                        const void* eventData, size_t eventSize, const std::string& agent, const std::string& via) {
  if (pcr >= kPcrCount) return false;
  return LogExtend(pcr, eventType, TpmDigests::Of(hashData, hashSize), eventData, eventSize, agent, via);
}

bool Tpm::LogExtend(uint32_t pcr, uint32_t eventType, const TpmDigests& digests, const void* eventData,
                    size_t eventSize, const std::string& agent, const std::string& via, bool log) {
  if (pcr >= kPcrCount) return false;
  Extend(EVP_sha1(), sha1_[pcr], digests.sha1);
  Extend(EVP_sha256(), sha256_[pcr], digests.sha256);
  TpmEvent e;
  e.pcr = pcr;
  e.type = eventType;
  e.digests = digests;
  if (eventData != nullptr && eventSize != 0) {
    const auto* p = static_cast<const uint8_t*>(eventData);
    e.data.assign(p, p + eventSize);
  }
  e.logged = log;
  e.agent = agent;
  e.via = via;
  events_.push_back(std::move(e));
  return true;
}

std::vector<uint8_t> Tpm::EventLog() const {
  std::vector<uint8_t> log;
  // The Spec ID event, in the SHA-1 form of a TCG 1.2 event, tells a reader the banks that follow.
  TCG_EfiSpecIDEventStruct spec{};
  std::memcpy(spec.signature, kSpecIdSignature, sizeof spec.signature);
  spec.platformClass = 0;
  spec.specVersionMinor = 0;
  spec.specVersionMajor = 2;
  spec.specErrata = kSpecErrata;
  spec.uintnSize = kUintnSize64;
  spec.numberOfAlgorithms = 2;
  spec.digestSizes[0] = {TPM_ALG_SHA1, SHA1_DIGEST_SIZE};
  spec.digestSizes[1] = {TPM_ALG_SHA256, SHA256_DIGEST_SIZE};
  spec.vendorInfoSize = 0;
  Put32(log, 0);  // PCR 0
  Put32(log, EV_NO_ACTION);
  log.insert(log.end(), SHA1_DIGEST_SIZE, 0);
  Put32(log, sizeof spec);
  PutBytes(log, &spec, sizeof spec);

  for (const TpmEvent& e : events_) {
    if (!e.logged) continue;
    Put32(log, e.pcr);
    Put32(log, e.type);
    Put32(log, 2);
    Put16(log, TPM_ALG_SHA1);
    PutBytes(log, e.digests.sha1.data(), e.digests.sha1.size());
    Put16(log, TPM_ALG_SHA256);
    PutBytes(log, e.digests.sha256.data(), e.digests.sha256.size());
    Put32(log, static_cast<uint32_t>(e.data.size()));
    PutBytes(log, e.data.data(), e.data.size());
  }
  return log;
}

bool Tpm::Replay(const std::vector<uint8_t>& log, PcrBanks* pcrs) {
  *pcrs = {};
  Reader r{log};
  // Spec ID event: PCR 0, EV_NO_ACTION, 20-byte digest, then the structure with the banks.
  r.Get(4);
  const uint32_t firstType = r.Get(4);
  r.Take(SHA1_DIGEST_SIZE);
  const uint32_t specSize = r.Get(4);
  const uint8_t* spec = r.Take(specSize);
  if (!r.ok || firstType != EV_NO_ACTION || specSize < 29 || std::memcmp(spec, kSpecIdSignature, 16) != 0) return false;
  uint32_t algorithms = 0;
  std::memcpy(&algorithms, spec + 24, 4);
  if (specSize < 28 + 4ull * algorithms + 1) return false;
  std::map<uint16_t, uint16_t> sizes;
  for (uint32_t i = 0; i < algorithms; ++i) {
    uint16_t id = 0, size = 0;
    std::memcpy(&id, spec + 28 + 4 * i, 2);
    std::memcpy(&size, spec + 30 + 4 * i, 2);
    sizes[id] = size;
  }
  while (r.ok && r.at < log.size()) {
    const uint32_t pcr = r.Get(4);
    const uint32_t type = r.Get(4);
    const uint32_t count = r.Get(4);
    std::vector<std::pair<uint16_t, const uint8_t*>> digests;
    for (uint32_t i = 0; r.ok && i < count; ++i) {
      const uint16_t alg = static_cast<uint16_t>(r.Get(2));
      auto it = sizes.find(alg);
      if (it == sizes.end()) return false;
      digests.push_back({alg, r.Take(it->second)});
    }
    const uint32_t size = r.Get(4);
    r.Take(size);
    if (!r.ok || pcr >= kPcrCount) return false;
    if (type == EV_NO_ACTION) continue;  // not extended
    for (const auto& [alg, digest] : digests) {
      if (alg == TPM_ALG_SHA1) {
        Sha1Digest d;
        std::memcpy(d.data(), digest, d.size());
        Extend(EVP_sha1(), pcrs->sha1[pcr], d);
      } else if (alg == TPM_ALG_SHA256) {
        Sha256Digest d;
        std::memcpy(d.data(), digest, d.size());
        Extend(EVP_sha256(), pcrs->sha256[pcr], d);
      }
    }
  }
  return r.ok;
}

std::string DigestText(const uint8_t* digest, size_t size) { return "0x" + HexDigits(digest, size); }

}  // namespace emu
