// One TPM 2.0 or TPM 1.2 of the TCG reference implementation (libtpms), run in this process:
// command buffers in, response buffers out, its non-volatile memory held here (the library's
// storage callbacks), never in files.
//
// The library runs one TPM at a time, of one family (TPMLIB_ChooseTPMVersion, allowed only while
// no TPM runs). Each ReferenceTpm is a TPM of its own all the same: the one that ran the last
// command is loaded in the library; a command to another one first keeps the loaded one's
// volatile state (PCRs, sessions) with it, terminates the library, chooses the other's family
// when it differs and loads the other's non-volatile and volatile state. So tests and boots may
// hold several boards (and TPMs of both families) in one process, in any order.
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

// The TPM family a reference TPM implements.
enum class TpmFamily : uint8_t { k20, k12 };

class ReferenceTpm {
 public:
  ReferenceTpm() = default;
  ~ReferenceTpm();
  ReferenceTpm(const ReferenceTpm&) = delete;
  ReferenceTpm& operator=(const ReferenceTpm&) = delete;

  // _TPM_Init, as at power-on or a TPM reset: the volatile state is gone, the non-volatile memory
  // kept; the first one manufactures the TPM. A TPM of another family than the one this object
  // held is another chip: its non-volatile memory starts empty. False when the library cannot
  // start it.
  bool Init(TpmFamily family = TpmFamily::k20);
  TpmFamily Family() const { return family_; }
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
  TpmFamily family_ = TpmFamily::k20;
};

}  // namespace emu
