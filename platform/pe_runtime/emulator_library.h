// The CPU emulator (unicorn) and the disassembler (capstone), opened with dlopen the first time
// an image runtime starts. A boot of the driver modules never needs either, and mapping them
// (tens of MiB with their relocations) was a good part of its start-up; so the programs are not
// linked against them, and only the image runtime reaches them, through this table.
#pragma once

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <string>

namespace emu {

// The functions of both libraries the image runtime calls, under their own names.
struct EmulatorLibrary {
  decltype(&::uc_open) uc_open;
  decltype(&::uc_close) uc_close;
  decltype(&::uc_strerror) uc_strerror;
  decltype(&::uc_ctl) uc_ctl;
  decltype(&::uc_mem_map_ptr) uc_mem_map_ptr;
  decltype(&::uc_mem_unmap) uc_mem_unmap;
  decltype(&::uc_hook_add) uc_hook_add;
  decltype(&::uc_hook_del) uc_hook_del;
  decltype(&::uc_reg_read) uc_reg_read;
  decltype(&::uc_reg_write) uc_reg_write;
  decltype(&::uc_emu_start) uc_emu_start;
  decltype(&::uc_emu_stop) uc_emu_stop;
  decltype(&::uc_context_alloc) uc_context_alloc;
  decltype(&::uc_context_free) uc_context_free;
  decltype(&::uc_context_save) uc_context_save;
  decltype(&::uc_context_restore) uc_context_restore;
  decltype(&::cs_open) cs_open;
  decltype(&::cs_close) cs_close;
  decltype(&::cs_option) cs_option;
  decltype(&::cs_malloc) cs_malloc;
  decltype(&::cs_free) cs_free;
  decltype(&::cs_disasm_iter) cs_disasm_iter;
};

// Opens the two libraries by these file names (found as dlopen finds them) and fills `*library`.
// False with the reason in *error when a library or one of its functions is missing; whatever
// was opened is closed again then.
bool OpenEmulatorLibrary(const char* unicornFile, const char* capstoneFile, EmulatorLibrary* library,
                         std::string* error);

// The libraries of the ABI these headers declare (libunicorn.so.<major>, libcapstone.so.<major>),
// opened once for the process and kept; null with the reason in *error when they cannot be.
const EmulatorLibrary* SharedEmulatorLibrary(std::string* error);

}  // namespace emu
