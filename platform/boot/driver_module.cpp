#include "platform/boot/driver_module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace emu {

namespace {

// A copy of the module file of its own, in a new directory under the temporary directory; ""
// when it cannot be made.
std::string PrivateCopy(const std::string& path, const std::string& name, std::string* directory) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/dxe-module-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  *directory = pattern;
  const std::string copy = pattern + "/" + name + ".so";
  FILE* in = std::fopen(path.c_str(), "rb");
  FILE* out = in != nullptr ? std::fopen(copy.c_str(), "wb") : nullptr;
  bool ok = in != nullptr && out != nullptr;
  char buffer[1 << 16];
  for (size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) ok = std::fwrite(buffer, 1, n, out) == n;
  if (in != nullptr) std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::remove(copy.c_str());
    rmdir(pattern.c_str());
    directory->clear();
    return "";
  }
  return copy;
}

}  // namespace

LoadableModule::LoadableModule(const std::string& directory, const std::string& name)
    : DriverModule(name), path_(directory + "/" + name + ".so") {
  // Every load has globals of its own, as an image loaded afresh on a real board has: a module
  // another platform of this process still holds would be the same object, its globals left as
  // that platform's boot left them. Such a load takes a private copy of the file.
  if (void* shared = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD); shared != nullptr) {
    dlclose(shared);
    const std::string copy = PrivateCopy(path_, name, &copyDirectory_);
    if (copy.empty()) {
      error_ = "cannot make a private copy of " + path_ + " (the module is loaded already)";
      return;
    }
    path_ = copy;
  }
  // RTLD_LOCAL keeps the module's symbols to itself.
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* e = dlerror();
    error_ = e ? e : "cannot load " + path_;
    return;
  }
  entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(handle_, "EntryPoint"));
  if (entry_ == nullptr) error_ = path_ + " has no EntryPoint";
}

namespace {

// Code ranges of unloaded modules, for the crash handler: a fixed table, written only outside
// signal handlers.
struct UnloadedRange {
  const uint8_t* begin;
  const uint8_t* end;
  char name[64];
};
constexpr size_t kMaxUnloadedRanges = 32;
UnloadedRange gUnloadedRanges[kMaxUnloadedRanges];
volatile size_t gUnloadedRangeCount = 0;

struct PageSpan {
  void* begin;
  size_t size;
};
PageSpan PagesOf(const DriverModule::Range& r) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(r.begin) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(r.end) + page - 1) & ~(page - 1);
  return {reinterpret_cast<void*>(begin), end - begin};
}

void ForgetUnloadedRanges(const std::vector<DriverModule::Range>& ranges) {
  size_t kept = 0;
  for (size_t i = 0; i < gUnloadedRangeCount; ++i) {
    bool mine = false;
    for (const auto& r : ranges) mine = mine || gUnloadedRanges[i].begin == r.begin;
    if (!mine) gUnloadedRanges[kept++] = gUnloadedRanges[i];
  }
  gUnloadedRangeCount = kept;
}

}  // namespace

const char* UnloadedModuleAt(const void* address) {
  const auto* a = static_cast<const uint8_t*>(address);
  for (size_t i = 0; i < gUnloadedRangeCount; ++i)
    if (a >= gUnloadedRanges[i].begin && a < gUnloadedRanges[i].end) return gUnloadedRanges[i].name;
  return nullptr;
}

void DriverModule::RememberUnloadedCode(const std::vector<Range>& code) const {
  for (const Range& r : code) {
    if (gUnloadedRangeCount >= kMaxUnloadedRanges) break;
    UnloadedRange& u = gUnloadedRanges[gUnloadedRangeCount];
    u.begin = r.begin;
    u.end = r.end;
    std::snprintf(u.name, sizeof u.name, "%s", name_.c_str());
    gUnloadedRangeCount = gUnloadedRangeCount + 1;
  }
}

void DriverModule::ForgetUnloadedCode(const std::vector<Range>& code) const { ForgetUnloadedRanges(code); }

void LoadableModule::Unload() {
  if (unloaded_ || handle_ == nullptr) return;
  unloaded_ = true;
  const std::vector<Range> code = CodeRanges();
  RememberUnloadedCode(code);
  for (const Range& r : code) {
    const PageSpan span = PagesOf(r);
    mprotect(span.begin, span.size, PROT_NONE);
  }
}

LoadableModule::~LoadableModule() {
  if (unloaded_) {
    // The module's own clean-up code runs at dlclose: give its pages back first.
    const std::vector<Range> code = CodeRanges();
    for (const Range& r : code) {
      const PageSpan span = PagesOf(r);
      mprotect(span.begin, span.size, PROT_READ | PROT_EXEC);
    }
    ForgetUnloadedCode(code);
  }
  if (handle_ != nullptr) dlclose(handle_);
  if (!copyDirectory_.empty()) {
    std::remove(path_.c_str());
    rmdir(copyDirectory_.c_str());
  }
}

const uint8_t* LoadableModule::LoadBase() const {
  Dl_info info{};
  if (entry_ == nullptr || dladdr(reinterpret_cast<const void*>(entry_), &info) == 0) return nullptr;
  return static_cast<const uint8_t*>(info.dli_fbase);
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
