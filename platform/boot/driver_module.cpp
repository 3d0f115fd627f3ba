#include "platform/boot/driver_module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace emu {

LoadableModule::LoadableModule(const std::string& directory, const std::string& name)
    : DriverModule(name), path_(directory + "/" + name + ".so") {
  // RTLD_LOCAL keeps the module's symbols to itself; each load has its own globals.
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* e = dlerror();
    error_ = e ? e : "cannot load " + path_;
    return;
  }
  entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(handle_, "EntryPoint"));
  if (entry_ == nullptr) error_ = path_ + " has no EntryPoint";
}

LoadableModule::~LoadableModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::vector<DriverModule::Range> LoadableModule::Segments(bool code) const {
  struct Search {
    std::string path;
    bool code;
    std::vector<Range> ranges;
  } search{path_, code, {}};
  // Resolve the path the loader recorded for this handle.
  if (handle_ != nullptr) {
    link_map* map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name) search.path = map->l_name;
  }
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name == nullptr || s->path != info->dlpi_name) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD && (s->code ? (ph.p_flags & PF_X) != 0 : (ph.p_flags & PF_W) != 0)) {
            const auto* begin = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
            s->ranges.push_back({begin, begin + ph.p_memsz});
          }
        }
        return 1;
      },
      &search);
  return search.ranges;
}

std::string DefaultModuleDirectory() {
  if (const char* dir = std::getenv("DXE_MODULE_DIR"); dir != nullptr && *dir) return dir;
#ifdef DXE_MODULE_DIR
  return DXE_MODULE_DIR;
#else
  return "modules";
#endif
}

std::string DefaultImageDirectory() {
  if (const char* dir = std::getenv("DXE_IMAGE_DIR"); dir != nullptr && *dir) return dir;
#ifdef DXE_IMAGE_DIR
  return DXE_IMAGE_DIR;
#else
  return "firmware";
#endif
}

bool ImagesByDefault() {
  const char* kind = std::getenv("DXE_DRIVER_KIND");
  return kind != nullptr && std::strcmp(kind, "images") == 0;
}

}  // namespace emu
