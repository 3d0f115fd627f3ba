#include "platform/services/tpm2_commands.h"

#include <cstdio>
#include <cstring>

namespace emu::tpm2 {
namespace {

// Appends big-endian fields to a command and patches its size when done.
class Writer {
 public:
  Writer(uint16_t tag, uint32_t code) {
    TPM2_COMMAND_HEADER header;
    header.tag.Set(tag);
    header.commandSize.Set(0);
    header.commandCode.Set(code);
    Put(&header, sizeof header);
  }
  template <class T>
  void PutInt(T v) {
    BigEndian<T> be;
    be.Set(v);
    Put(&be, sizeof be);
  }
  void Put(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  // The authorization area of one empty-password session.
  void PutEmptyPasswordSession() {
    TPMS_AUTH_COMMAND_EMPTY_PASSWORD auth;
    auth.sessionHandle.Set(TPM_RS_PW);
    auth.nonceSize.Set(0);
    auth.sessionAttributes = 0;
    auth.hmacSize.Set(0);
    PutInt<uint32_t>(sizeof auth);
    Put(&auth, sizeof auth);
  }
  void PutSelection(const std::vector<PcrSelection>& selection) {
    PutInt<uint32_t>(static_cast<uint32_t>(selection.size()));
    for (const PcrSelection& s : selection) {
      TPMS_PCR_SELECTION_24 bank;
      bank.hash.Set(s.alg);
      bank.sizeofSelect = sizeof bank.pcrSelect;
      for (size_t i = 0; i < sizeof bank.pcrSelect; ++i) bank.pcrSelect[i] = static_cast<uint8_t>(s.pcrs >> (8 * i));
      Put(&bank, sizeof bank);
    }
  }
  std::vector<uint8_t> Done() {
    auto* header = reinterpret_cast<TPM2_COMMAND_HEADER*>(bytes_.data());
    header->commandSize.Set(static_cast<uint32_t>(bytes_.size()));
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// A bounded big-endian reader over a response's parameters.
struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  bool ok = true;
  uint32_t Get(size_t n) {
    if (!ok || n > bytes.size() - at) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | bytes[at + i];
    at += n;
    return v;
  }
  const uint8_t* Take(size_t n) {
    if (!ok || n > bytes.size() - at) {
      ok = false;
      return nullptr;
    }
    const uint8_t* p = bytes.data() + at;
    at += n;
    return p;
  }
  // TPML_PCR_SELECTION; a bank's select bits beyond PCR 23 are refused.
  bool Selection(std::vector<PcrSelection>* out) {
    const uint32_t count = Get(4);
    for (uint32_t i = 0; ok && i < count; ++i) {
      PcrSelection s;
      s.alg = static_cast<uint16_t>(Get(2));
      const uint32_t size = Get(1);
      const uint8_t* select = Take(size);
      if (!ok) break;
      for (uint32_t b = 0; b < size; ++b) {
        if (b >= 3 && select[b] != 0)
          ok = false;
        else if (b < 3)
          s.pcrs |= static_cast<uint32_t>(select[b]) << (8 * b);
      }
      out->push_back(s);
    }
    return ok;
  }
};

// A reader positioned at the parameters of a successful response, or not ok.
Reader Parameters(const std::vector<uint8_t>& response) {
  Reader r{response};
  if (ResponseCode(response) != TPM_RC_SUCCESS) r.ok = false;
  const uint32_t tag = r.Get(2);
  r.Get(4);
  r.Get(4);
  if (tag == TPM_ST_SESSIONS) r.Get(4);  // parameterSize
  return r;
}

}  // namespace

size_t DigestSize(uint16_t alg) {
  switch (alg) {
    case TPM_ALG_SHA1: return 20;
    case TPM_ALG_SHA256: return 32;
    case TPM_ALG_SHA384: return 48;
    case TPM_ALG_SHA512: return 64;
    default: return 0;
  }
}

std::string AlgorithmName(uint16_t alg) {
  switch (alg) {
    case TPM_ALG_SHA1: return "SHA-1";
    case TPM_ALG_SHA256: return "SHA-256";
    case TPM_ALG_SHA384: return "SHA-384";
    case TPM_ALG_SHA512: return "SHA-512";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%04X", alg);
      return text;
    }
  }
}

std::string PropertyCharacters(uint32_t value) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8)
    if (const char c = static_cast<char>(value >> shift); c >= 0x20 && c < 0x7F) text += c;
  return text;
}

std::vector<uint8_t> StartupCommand(uint16_t startupType) {
  Writer w(TPM_ST_NO_SESSIONS, TPM_CC_Startup);
  w.PutInt<uint16_t>(startupType);
  return w.Done();
}

std::vector<uint8_t> ShutdownCommand(uint16_t shutdownType) {
  Writer w(TPM_ST_NO_SESSIONS, TPM_CC_Shutdown);
  w.PutInt<uint16_t>(shutdownType);
  return w.Done();
}

std::vector<uint8_t> PcrExtendCommand(uint32_t pcr, const std::vector<TaggedHash>& digests) {
  Writer w(TPM_ST_SESSIONS, TPM_CC_PCR_Extend);
  w.PutInt<uint32_t>(pcr);  // TPMI_DH_PCR: the PCR's handle is its index
  w.PutEmptyPasswordSession();
  w.PutInt<uint32_t>(static_cast<uint32_t>(digests.size()));  // TPML_DIGEST_VALUES
  for (const TaggedHash& d : digests) {
    w.PutInt<uint16_t>(d.alg);
    w.Put(d.digest.data(), d.digest.size());
  }
  return w.Done();
}

std::vector<uint8_t> PcrReadCommand(const std::vector<PcrSelection>& selection) {
  Writer w(TPM_ST_NO_SESSIONS, TPM_CC_PCR_Read);
  w.PutSelection(selection);
  return w.Done();
}

std::vector<uint8_t> PcrAllocateCommand(const std::vector<PcrSelection>& allocation) {
  Writer w(TPM_ST_SESSIONS, TPM_CC_PCR_Allocate);
  w.PutInt<uint32_t>(TPM_RH_PLATFORM);
  w.PutEmptyPasswordSession();
  w.PutSelection(allocation);
  return w.Done();
}

std::vector<uint8_t> GetCapabilityCommand(uint32_t capability, uint32_t property, uint32_t propertyCount) {
  Writer w(TPM_ST_NO_SESSIONS, TPM_CC_GetCapability);
  w.PutInt<uint32_t>(capability);
  w.PutInt<uint32_t>(property);
  w.PutInt<uint32_t>(propertyCount);
  return w.Done();
}

uint32_t ResponseCode(const std::vector<uint8_t>& response) {
  if (response.size() < sizeof(TPM2_RESPONSE_HEADER)) return kMalformedResponse;
  TPM2_RESPONSE_HEADER header;
  std::memcpy(&header, response.data(), sizeof header);
  if (header.responseSize.Get() != response.size()) return kMalformedResponse;
  return header.responseCode.Get();
}

std::string ResponseCodeText(uint32_t rc) {
  switch (rc) {
    case TPM_RC_SUCCESS: return "TPM_RC_SUCCESS";
    case TPM_RC_INITIALIZE: return "TPM_RC_INITIALIZE";
    case TPM_RC_FAILURE: return "TPM_RC_FAILURE";
    case kMalformedResponse: return "no well-formed response";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "TPM_RC 0x%03X", rc);
      return text;
    }
  }
}

uint32_t CommandCode(const std::vector<uint8_t>& command) {
  if (command.size() < sizeof(TPM2_COMMAND_HEADER)) return 0;
  TPM2_COMMAND_HEADER header;
  std::memcpy(&header, command.data(), sizeof header);
  return header.commandCode.Get();
}

std::vector<uint8_t> ErrorResponse(uint32_t rc) {
  TPM2_RESPONSE_HEADER header;
  header.tag.Set(TPM_ST_NO_SESSIONS);  // an error response carries no sessions
  header.responseSize.Set(sizeof header);
  header.responseCode.Set(rc);
  const auto* p = reinterpret_cast<const uint8_t*>(&header);
  return {p, p + sizeof header};
}

bool ParsePcrRead(const std::vector<uint8_t>& response, std::vector<PcrSelection>* selection,
                  std::vector<std::vector<uint8_t>>* digests) {
  selection->clear();
  digests->clear();
  Reader r = Parameters(response);
  r.Get(4);  // pcrUpdateCounter
  if (!r.Selection(selection)) return false;
  const uint32_t count = r.Get(4);  // TPML_DIGEST
  for (uint32_t i = 0; r.ok && i < count; ++i) {
    const uint32_t size = r.Get(2);
    const uint8_t* d = r.Take(size);
    if (r.ok) digests->emplace_back(d, d + size);
  }
  return r.ok && r.at == response.size();
}

bool ParsePcrCapability(const std::vector<uint8_t>& response, std::vector<PcrSelection>* banks) {
  banks->clear();
  Reader r = Parameters(response);
  r.Get(1);  // moreData
  if (r.Get(4) != TPM_CAP_PCRS) return false;
  return r.Selection(banks) && r.at == response.size();
}

bool ParsePropertyCapability(const std::vector<uint8_t>& response, std::vector<TaggedProperty>* properties,
                             bool* moreData) {
  properties->clear();
  Reader r = Parameters(response);
  *moreData = r.Get(1) != 0;
  if (r.Get(4) != TPM_CAP_TPM_PROPERTIES) return false;
  const uint32_t count = r.Get(4);
  for (uint32_t i = 0; r.ok && i < count; ++i) {
    TaggedProperty p;
    p.property = r.Get(4);
    p.value = r.Get(4);
    if (r.ok) properties->push_back(p);
  }
  return r.ok && r.at == response.size();
}

bool ParsePcrAllocate(const std::vector<uint8_t>& response, bool* allocationSuccess) {
  Reader r = Parameters(response);
  *allocationSuccess = r.Get(1) != 0;
  r.Get(4);  // maxPCR
  r.Get(4);  // sizeNeeded
  r.Get(4);  // sizeAvailable
  return r.ok;
}

}  // namespace emu::tpm2
