#include "platform/services/tpm12_commands.h"

#include <cstdio>
#include <cstring>

namespace emu::tpm12 {
namespace {

// Appends big-endian fields to a command and patches its size when done.
class Writer {
 public:
  explicit Writer(uint32_t ordinal) {
    TPM_RQU_COMMAND_HDR header;
    header.tag.Set(TPM_TAG_RQU_COMMAND);
    header.paramSize.Set(0);
    header.ordinal.Set(ordinal);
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
  std::vector<uint8_t> Done() {
    auto* header = reinterpret_cast<TPM_RQU_COMMAND_HDR*>(bytes_.data());
    header->paramSize.Set(static_cast<uint32_t>(bytes_.size()));
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// The parameters of a successful response: where they start, or nullptr.
const uint8_t* Parameters(const std::vector<uint8_t>& response, size_t* size) {
  if (ReturnCode(response) != TPM_SUCCESS) return nullptr;
  TPM_RSP_COMMAND_HDR header;
  std::memcpy(&header, response.data(), sizeof header);
  if (header.tag.Get() != TPM_TAG_RSP_COMMAND) return nullptr;
  *size = response.size() - sizeof header;
  return response.data() + sizeof header;
}

}  // namespace

std::vector<uint8_t> StartupCommand(uint16_t startupType) {
  Writer w(TPM_ORD_Startup);
  w.PutInt<uint16_t>(startupType);
  return w.Done();
}

std::vector<uint8_t> ContinueSelfTestCommand() { return Writer(TPM_ORD_ContinueSelfTest).Done(); }

std::vector<uint8_t> ExtendCommand(uint32_t pcr, const Digest& digest) {
  Writer w(TPM_ORD_Extend);
  w.PutInt<uint32_t>(pcr);  // TPM_PCRINDEX
  w.Put(digest.data(), digest.size());
  return w.Done();
}

std::vector<uint8_t> PcrReadCommand(uint32_t pcr) {
  Writer w(TPM_ORD_PcrRead);
  w.PutInt<uint32_t>(pcr);
  return w.Done();
}

std::vector<uint8_t> GetCapabilityCommand(uint32_t area, uint32_t subCapability) {
  Writer w(TPM_ORD_GetCapability);
  w.PutInt<uint32_t>(area);
  w.PutInt<uint32_t>(sizeof subCapability);  // subCapSize
  w.PutInt<uint32_t>(subCapability);
  return w.Done();
}

std::vector<uint8_t> GetCapabilityCommand(uint32_t area) {
  Writer w(TPM_ORD_GetCapability);
  w.PutInt<uint32_t>(area);
  w.PutInt<uint32_t>(0);
  return w.Done();
}

uint32_t ReturnCode(const std::vector<uint8_t>& response) {
  if (response.size() < sizeof(TPM_RSP_COMMAND_HDR)) return tpm2::kMalformedResponse;
  TPM_RSP_COMMAND_HDR header;
  std::memcpy(&header, response.data(), sizeof header);
  if (header.paramSize.Get() != response.size()) return tpm2::kMalformedResponse;
  return header.returnCode.Get();
}

std::vector<uint8_t> ErrorResponse(uint32_t rc) {
  TPM_RSP_COMMAND_HDR header;
  header.tag.Set(TPM_TAG_RSP_COMMAND);
  header.paramSize.Set(sizeof header);
  header.returnCode.Set(rc);
  const auto* p = reinterpret_cast<const uint8_t*>(&header);
  return {p, p + sizeof header};
}

std::string ReturnCodeText(uint32_t rc) {
  switch (rc) {
    case TPM_SUCCESS: return "TPM_SUCCESS";
    case TPM_BADINDEX: return "TPM_BADINDEX";
    case TPM_FAIL: return "TPM_FAIL";
    case TPM_FAILEDSELFTEST: return "TPM_FAILEDSELFTEST";
    case TPM_INVALID_POSTINIT: return "TPM_INVALID_POSTINIT";
    case TPM_BAD_LOCALITY: return "TPM_BAD_LOCALITY";
    case tpm2::kMalformedResponse: return "no answer";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%X", rc);
      return text;
    }
  }
}

bool ParseDigest(const std::vector<uint8_t>& response, Digest* digest) {
  size_t size = 0;
  const uint8_t* p = Parameters(response, &size);
  if (p == nullptr || size != kDigestSize) return false;
  std::memcpy(digest->data(), p, kDigestSize);
  return true;
}

bool ParseCapability(const std::vector<uint8_t>& response, std::vector<uint8_t>* bytes) {
  size_t size = 0;
  const uint8_t* p = Parameters(response, &size);
  if (p == nullptr || size < 4) return false;
  BigEndian<uint32_t> respSize;
  std::memcpy(&respSize, p, sizeof respSize);
  if (respSize.Get() != size - 4) return false;
  bytes->assign(p + 4, p + size);
  return true;
}

bool ParseCapabilityValue(const std::vector<uint8_t>& response, uint32_t* value) {
  std::vector<uint8_t> bytes;
  if (!ParseCapability(response, &bytes) || bytes.size() != 4) return false;
  BigEndian<uint32_t> v;
  std::memcpy(&v, bytes.data(), sizeof v);
  *value = v.Get();
  return true;
}

}  // namespace emu::tpm12
