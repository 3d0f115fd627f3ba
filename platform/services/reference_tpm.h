// One TPM 2.0 of the TCG reference implementation (libtpms), run in this process: command buffers
// in, response buffers out, its non-volatile memory held here (the library's storage callbacks),
// never in files.
//
// The library runs one TPM at a time. Each ReferenceTpm is a TPM of its own all the same: the one
// that ran the last command is loaded in the library; a command to another one first keeps the
// loaded one's volatile state (PCRs, sessions) with it and loads the other's non-volatile and
// volatile state, so tests may hold several boards (and several TPMs) in one process.
//
//   ReferenceTpm tpm;
//   tpm.Init();                                             // _TPM_Init (manufactured when first run)
//   std::vector<uint8_t> response = tpm.Execute(tpm2::StartupCommand(tpm2::TPM_SU_CLEAR));
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

class ReferenceTpm {
 public:
  ReferenceTpm() = default;
  ~ReferenceTpm();
  ReferenceTpm(const ReferenceTpm&) = delete;
  ReferenceTpm& operator=(const ReferenceTpm&) = delete;

  // _TPM_Init, as at power-on or a TPM reset: the volatile state is gone, the non-volatile memory
  // kept; the first one manufactures the TPM. False when the library cannot start it.
  bool Init();
  bool Initialised() const { return initialised_; }
  // One command; the response, or empty when the library could not run it (or Init has not run).
  std::vector<uint8_t> Execute(const std::vector<uint8_t>& command);

  // The TPM's non-volatile memory, by the library's names for its parts ("permall", ...); empty
  // until the first Init.
  const std::map<std::string, std::vector<uint8_t>>& NonVolatile() const { return nonVolatile_; }

 private:
  friend struct ReferenceTpmStorage;
  bool Load(bool withVolatileState);

  std::map<std::string, std::vector<uint8_t>> nonVolatile_;
  std::vector<uint8_t> volatile_;  // kept here while another TPM is loaded in the library
  bool initialised_ = false;
};

}  // namespace emu
