// A driver built as a loadable module: loaded with its own globals, the way the core loads an
// image, and entered through its exported EntryPoint.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/uefi/system_table.h"

namespace emu {

class DriverModule {
 public:
  // Loads `<directory>/<name>.so`; Loaded() tells whether that worked, Error() why not.
  DriverModule(const std::string& directory, const std::string& name);
  ~DriverModule();
  DriverModule(const DriverModule&) = delete;
  DriverModule& operator=(const DriverModule&) = delete;

  bool Loaded() const { return entry_ != nullptr; }
  const std::string& Name() const { return name_; }
  const std::string& Error() const { return error_; }
  EFI_IMAGE_ENTRY_POINT Entry() const { return entry_; }
  // Address ranges of the module's writable data (its globals), for reachability scans.
  struct Range {
    const uint8_t* begin;
    const uint8_t* end;
  };
  std::vector<Range> WritableRanges() const;
  // Address ranges of its code.
  std::vector<Range> CodeRanges() const;
  // What a core does to an image whose entry point failed: its code is gone, so any later call
  // into it traps (the pages are made inaccessible until the module is closed).
  void Unload();
  bool Unloaded() const { return unloaded_; }

 private:
  std::vector<Range> Segments(bool code) const;

  std::string name_;
  std::string path_;
  std::string error_;
  void* handle_ = nullptr;
  EFI_IMAGE_ENTRY_POINT entry_ = nullptr;
  bool unloaded_ = false;
};

// The unloaded module whose code holds `address`, or null. Safe to call from a signal handler
// (it reads a fixed table), so a crash can say that it was a call into an unloaded image.
const char* UnloadedModuleAt(const void* address);

// Where the modules of this build are, unless DXE_MODULE_DIR is set in the environment.
std::string DefaultModuleDirectory();

}  // namespace emu
