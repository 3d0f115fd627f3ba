#include "platform/pe_runtime/emulator_library.h"

#include <dlfcn.h>

#include <mutex>

namespace emu {
namespace {

// dlsym into a typed function pointer; false (the name in *missing) when it is not there.
template <class F>
bool Resolve(void* handle, const char* name, F* function, std::string* missing) {
  *function = reinterpret_cast<F>(dlsym(handle, name));
  if (*function == nullptr) *missing = name;
  return *function != nullptr;
}

void* Open(const char* file, std::string* error) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = std::string("cannot open ") + file + ": " + (why ? why : "unknown error");
  }
  return handle;
}

}  // namespace

bool OpenEmulatorLibrary(const char* unicornFile, const char* capstoneFile, EmulatorLibrary* library,
                         std::string* error) {
  void* uc = Open(unicornFile, error);
  if (uc == nullptr) return false;
  void* cs = Open(capstoneFile, error);
  if (cs == nullptr) {
    dlclose(uc);
    return false;
  }
  EmulatorLibrary l{};
  std::string missing;
#define DXE_RESOLVE(handle, name) Resolve(handle, #name, &l.name, &missing)
  const bool unicornOk = DXE_RESOLVE(uc, uc_open) && DXE_RESOLVE(uc, uc_close) && DXE_RESOLVE(uc, uc_strerror) &&
                         DXE_RESOLVE(uc, uc_ctl) && DXE_RESOLVE(uc, uc_mem_map_ptr) && DXE_RESOLVE(uc, uc_mem_unmap) &&
                         DXE_RESOLVE(uc, uc_hook_add) && DXE_RESOLVE(uc, uc_hook_del) && DXE_RESOLVE(uc, uc_reg_read) &&
                         DXE_RESOLVE(uc, uc_reg_write) && DXE_RESOLVE(uc, uc_emu_start) &&
                         DXE_RESOLVE(uc, uc_emu_stop) && DXE_RESOLVE(uc, uc_context_alloc) &&
                         DXE_RESOLVE(uc, uc_context_free) && DXE_RESOLVE(uc, uc_context_save) &&
                         DXE_RESOLVE(uc, uc_context_restore);
  const bool capstoneOk = unicornOk && DXE_RESOLVE(cs, cs_open) && DXE_RESOLVE(cs, cs_close) &&
                          DXE_RESOLVE(cs, cs_option) && DXE_RESOLVE(cs, cs_malloc) && DXE_RESOLVE(cs, cs_free) &&
                          DXE_RESOLVE(cs, cs_disasm_iter);
#undef DXE_RESOLVE
  if (!capstoneOk) {
    *error = std::string(unicornOk ? capstoneFile : unicornFile) + " has no " + missing;
    dlclose(cs);
    dlclose(uc);
    return false;
  }
  *library = l;
  return true;
}

const EmulatorLibrary* SharedEmulatorLibrary(std::string* error) {
  static std::once_flag once;
  static EmulatorLibrary library;
  static bool opened = false;
  static std::string why;
  std::call_once(once, [] {
    const std::string unicorn = "libunicorn.so." + std::to_string(UC_API_MAJOR);
    const std::string capstone = "libcapstone.so." + std::to_string(CS_API_MAJOR);
    opened = OpenEmulatorLibrary(unicorn.c_str(), capstone.c_str(), &library, &why);
  });
  if (!opened) *error = why;
  return opened ? &library : nullptr;
}

}  // namespace emu
