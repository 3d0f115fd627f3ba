// The platform's configuration database behind the token PCD protocol and EFI_PCD_PROTOCOL.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/uefi/pcd.h"

namespace emu {

class Core;

struct PcdWrite {
  std::string agent;
  UINTN token;
  uint64_t value;
  EFI_STATUS status;
};

class PcdDatabase {
 public:
  PcdDatabase();
  ~PcdDatabase();
  PcdDatabase(const PcdDatabase&) = delete;
  PcdDatabase& operator=(const PcdDatabase&) = delete;

  // Installs both protocols on a new handle.
  void Install(Core& core);

  // Values by token number in the default token space, and by token-space GUID.
  void SetBool(UINTN token, bool value) { bools_[token] = value; }
  void Set32(UINTN token, uint32_t value) { words_[token] = value; }
  void Set32Ex(const EFI_GUID& space, UINTN token, uint32_t value);
  bool GetBoolValue(UINTN token) const;
  uint32_t Get32Value(UINTN token) const;
  uint32_t Get32ExValue(const EFI_GUID* space, UINTN token) const;
  bool HasBool(UINTN token) const { return bools_.count(token) != 0; }

  // Tokens a driver set through the protocol, in order.
  const std::vector<PcdWrite>& Writes() const { return writes_; }
  // Tokens read that the database does not define (answered with 0 / FALSE).
  const std::vector<std::pair<std::string, UINTN>>& UnknownReads() const { return unknownReads_; }

  static PcdDatabase* Active();
  void RecordWrite(UINTN token, uint64_t value, EFI_STATUS status, const void* caller = nullptr);
  void RecordUnknownRead(const std::string& kind, UINTN token) { unknownReads_.emplace_back(kind, token); }
  // Makes SetBool of the protocol fail with this status (once).
  void FailNextSet(EFI_STATUS status) { failNextSet_ = status; }
  EFI_STATUS TakeSetFailure() {
    EFI_STATUS s = failNextSet_;
    failNextSet_ = EFI_SUCCESS;
    return s;
  }

 private:
  std::map<UINTN, bool> bools_;
  std::map<UINTN, uint32_t> words_;
  std::map<std::pair<std::string, UINTN>, uint32_t> exWords_;
  std::vector<PcdWrite> writes_;
  std::vector<std::pair<std::string, UINTN>> unknownReads_;
  EFI_STATUS failNextSet_ = EFI_SUCCESS;
  TOKEN_PCD_PROTOCOL token_{};
  EFI_PCD_PROTOCOL guid_{};
  Core* core_ = nullptr;
};

}  // namespace emu
