#include "platform/services/reference_tpm.h"

#include <cstdlib>
#include <cstring>

#include <libtpms/tpm_error.h>
#include <libtpms/tpm_library.h>
#include <libtpms/tpm_nvfilename.h>

namespace emu {

// The library's storage callbacks, routed to the TPM loaded in it.
struct ReferenceTpmStorage {
  static inline ReferenceTpm* loaded = nullptr;     // the TPM whose state the library holds
  static inline bool withVolatile = false;          // the load in progress restores the volatile state
  static inline unsigned char* response = nullptr;  // the library's response buffer, reused
  static inline uint32_t responseCapacity = 0;

  static TPM_RESULT Init() { return TPM_SUCCESS; }
  static TPM_RESULT LoadData(unsigned char** data, uint32_t* length, uint32_t, const char* name) {
    if (loaded == nullptr) return TPM_FAIL;
    const std::vector<uint8_t>* bytes = nullptr;
    if (std::strcmp(name, TPM_VOLATILESTATE_NAME) == 0) {
      if (withVolatile) bytes = &loaded->volatile_;
    } else if (auto it = loaded->nonVolatile_.find(name); it != loaded->nonVolatile_.end()) {
      bytes = &it->second;
    }
    // TPM_RETRY: nothing stored under the name (a TPM not yet manufactured, no saved state).
    if (bytes == nullptr || bytes->empty()) return TPM_RETRY;
    // The library frees the buffer with free().
    *data = static_cast<unsigned char*>(std::malloc(bytes->size()));
    if (*data == nullptr) return TPM_FAIL;
    std::memcpy(*data, bytes->data(), bytes->size());
    *length = static_cast<uint32_t>(bytes->size());
    return TPM_SUCCESS;
  }
  static TPM_RESULT StoreData(const unsigned char* data, uint32_t length, uint32_t, const char* name) {
    if (loaded == nullptr) return TPM_FAIL;
    if (std::strcmp(name, TPM_VOLATILESTATE_NAME) == 0)
      loaded->volatile_.assign(data, data + length);
    else
      loaded->nonVolatile_[name].assign(data, data + length);
    return TPM_SUCCESS;
  }
  static TPM_RESULT DeleteName(uint32_t, const char* name, TPM_BOOL mustExist) {
    if (loaded == nullptr) return TPM_FAIL;
    const bool existed = loaded->nonVolatile_.erase(name) != 0;
    return mustExist && !existed ? TPM_FAIL : TPM_SUCCESS;
  }

  // Chooses the family of the TPM about to be loaded and registers the callbacks for it, when the
  // library last ran the other family (or never ran). Only while no TPM is loaded: the library
  // refuses a choice once TPMLIB_MainInit has run, until TPMLIB_Terminate.
  static inline bool chosen = false;
  static inline TpmFamily chosenFamily = TpmFamily::k20;
  static bool Prepare(TpmFamily family) {
    if (chosen && chosenFamily == family) return true;
    chosen = false;
    if (TPMLIB_ChooseTPMVersion(family == TpmFamily::k12 ? TPMLIB_TPM_VERSION_1_2 : TPMLIB_TPM_VERSION_2) !=
        TPM_SUCCESS)
      return false;
    static libtpms_callbacks callbacks{};
    callbacks.sizeOfStruct = sizeof callbacks;
    callbacks.tpm_nvram_init = Init;
    callbacks.tpm_nvram_loaddata = LoadData;
    callbacks.tpm_nvram_storedata = StoreData;
    callbacks.tpm_nvram_deletename = DeleteName;
    if (TPMLIB_RegisterCallbacks(&callbacks) != TPM_SUCCESS) return false;
    chosen = true;
    chosenFamily = family;
    return true;
  }

  // Takes the loaded TPM out of the library, keeping its volatile state with it.
  static void Unload(bool keepVolatile) {
    if (loaded == nullptr) return;
    if (keepVolatile) {
      unsigned char* buffer = nullptr;
      uint32_t size = 0;
      if (TPMLIB_VolatileAll_Store(&buffer, &size) == TPM_SUCCESS && buffer != nullptr)
        loaded->volatile_.assign(buffer, buffer + size);
      std::free(buffer);
    }
    TPMLIB_Terminate();
    loaded = nullptr;
  }
};

ReferenceTpm::~ReferenceTpm() {
  if (ReferenceTpmStorage::loaded == this) ReferenceTpmStorage::Unload(false);
}

bool ReferenceTpm::Load(bool withVolatileState) {
  if (ReferenceTpmStorage::loaded != nullptr)
    ReferenceTpmStorage::Unload(ReferenceTpmStorage::loaded != this && ReferenceTpmStorage::loaded->initialised_);
  if (!ReferenceTpmStorage::Prepare(family_)) return false;
  if (!withVolatileState) volatile_.clear();
  ReferenceTpmStorage::loaded = this;
  ReferenceTpmStorage::withVolatile = withVolatileState;
  const TPM_RESULT result = TPMLIB_MainInit();
  ReferenceTpmStorage::withVolatile = false;
  volatile_.clear();
  if (result != TPM_SUCCESS) {
    TPMLIB_Terminate();
    ReferenceTpmStorage::loaded = nullptr;
    initialised_ = false;
    return false;
  }
  return true;
}

bool ReferenceTpm::Init(TpmFamily family) {
  if (family != family_) {
    if (ReferenceTpmStorage::loaded == this) ReferenceTpmStorage::Unload(false);
    nonVolatile_.clear();
    volatile_.clear();
    family_ = family;
  }
  initialised_ = Load(false);
  return initialised_;
}

std::vector<uint8_t> ReferenceTpm::Execute(const std::vector<uint8_t>& command) {
  if (!initialised_) return {};
  if (ReferenceTpmStorage::loaded != this && !Load(true)) return {};
  std::vector<uint8_t> in = command;  // the library takes a mutable buffer
  uint32_t size = 0;
  if (TPMLIB_Process(&ReferenceTpmStorage::response, &size, &ReferenceTpmStorage::responseCapacity, in.data(),
                     static_cast<uint32_t>(in.size())) != TPM_SUCCESS ||
      ReferenceTpmStorage::response == nullptr)
    return {};
  return {ReferenceTpmStorage::response, ReferenceTpmStorage::response + size};
}

}  // namespace emu
