// A driver as the platform loads it: either a loadable module built by the host compiler (its own
// globals, entered through its exported EntryPoint), or the shipped PE32+ image itself, run in a
// CPU emulator on the same core and machine (platform/pe_runtime/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/uefi/system_table.h"

namespace emu {

class Core;

class DriverModule {
 public:
  virtual ~DriverModule() = default;
  DriverModule(const DriverModule&) = delete;
  DriverModule& operator=(const DriverModule&) = delete;

  bool Loaded() const { return Entry() != nullptr; }
  const std::string& Name() const { return name_; }
  const std::string& Error() const { return error_; }
  // Callable from host code with the MS x64 convention, as the core calls every entry point.
  virtual EFI_IMAGE_ENTRY_POINT Entry() const = 0;
  // Called once the core has made the image handle, before the entry point runs: fills what the
  // loaded-image protocol says about where the driver sits.
  virtual void Attach(Core& core, EFI_HANDLE image) { (void)core, (void)image; }

  struct Range {
    const uint8_t* begin;
    const uint8_t* end;
  };
  // Address ranges of the driver's writable data (its globals), for reachability scans.
  virtual std::vector<Range> WritableRanges() const = 0;
  // Address ranges of its code: a service called with a return address in them was called by it.
  virtual std::vector<Range> CodeRanges() const = 0;
  // Where the driver's image begins in memory: an address in it is named as an offset from here,
  // the same on every run (the load address is not: it moves with the host's address layout).
  virtual const uint8_t* LoadBase() const = 0;
  // What a core does to an image whose entry point failed: its code is gone, so any later call
  // into it traps.
  virtual void Unload() = 0;
  bool Unloaded() const { return unloaded_; }

 protected:
  explicit DriverModule(std::string name) : name_(std::move(name)) {}
  // The crash handler's record of unloaded code (see UnloadedModuleAt).
  void RememberUnloadedCode(const std::vector<Range>& code) const;
  void ForgetUnloadedCode(const std::vector<Range>& code) const;

  std::string name_;
  std::string error_;
  bool unloaded_ = false;
};

// A driver built as a loadable module by the host compiler.
class LoadableModule final : public DriverModule {
 public:
  // Loads `<directory>/<name>.so`; Loaded() tells whether that worked, Error() why not.
  LoadableModule(const std::string& directory, const std::string& name);
  ~LoadableModule() override;

  EFI_IMAGE_ENTRY_POINT Entry() const override { return entry_; }
  std::vector<Range> WritableRanges() const override { return Segments(false); }
  std::vector<Range> CodeRanges() const override { return Segments(true); }
  const uint8_t* LoadBase() const override;
  // The module's code pages become inaccessible until it is closed.
  void Unload() override;

 private:
  std::vector<Range> Segments(bool code) const;

  std::string path_;
  std::string copyDirectory_;  // the private copy's directory, when the load made one
  void* handle_ = nullptr;
  EFI_IMAGE_ENTRY_POINT entry_ = nullptr;
};

// The unloaded module or image whose code holds `address`, or null. Safe to call from a signal
// handler (it reads a fixed table), so a crash can say that it was a call into an unloaded image.
const char* UnloadedModuleAt(const void* address);

// Where the modules of this build are, unless DXE_MODULE_DIR is set in the environment.
std::string DefaultModuleDirectory();
// Where the firmware build puts the .efi images, unless DXE_IMAGE_DIR is set in the environment.
std::string DefaultImageDirectory();
// True when DXE_DRIVER_KIND=images is set in the environment: platforms made without saying
// which kind of driver to load then boot the images (the scenario suite's image mode).
bool ImagesByDefault();

}  // namespace emu
