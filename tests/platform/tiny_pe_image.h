// A small PE32+ boot-service driver image made in memory, for the image runtime's tests and
// benchmarks: one code section of hand-assembled functions at fixed RVAs, no relocations.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/uefi/boot_services.h"
#include "support/uefi/pe_coff.h"

namespace tiny_image {

// The functions and their RVAs (MS x64 convention).
constexpr uint32_t kReturnAtOnce = 0x1000;    // () -> 0
constexpr uint32_t kCallLoop = 0x1010;        // (function, count): calls function() count times
constexpr uint32_t kRelay = 0x1040;           // (function, value) -> function(value) + 1
constexpr uint32_t kCallWithEight = 0x1060;   // (function) -> function(1, 2, 3, 4, 5, 6, 7, 8)
constexpr uint32_t kEighthArgument = 0x10C0;  // (a1 .. a8) -> a8
constexpr uint32_t kReadMtrrCap = 0x10D0;     // () -> RDMSR 0xFE
constexpr uint32_t kStore64 = 0x10F0;         // (address, value): one 8-byte store
constexpr uint32_t kLoad16 = 0x1100;          // (address) -> one 2-byte load, zero-extended
constexpr uint32_t kOutWord = 0x1110;         // (port, value): OUT DX, AX
constexpr uint32_t kBreakpoint = 0x1120;      // int3
constexpr uint32_t kRecurseForever = 0x1130;  // call itself, for ever
// (boot services table): calls its GetNextMonotonicCount with a count on the stack
constexpr uint32_t kNextMonotonicCount = 0x1140;

inline std::vector<uint8_t> Build() {
  std::vector<uint8_t> file(0x400, 0);
  IMAGE_DOS_HEADER dos{};
  dos.e_magic = IMAGE_DOS_SIGNATURE;
  dos.e_lfanew = 0x40;
  std::memcpy(file.data(), &dos, sizeof dos);
  IMAGE_NT_HEADERS64 nt{};
  nt.Signature = IMAGE_NT_SIGNATURE;
  nt.FileHeader.Machine = IMAGE_FILE_MACHINE_X64;
  nt.FileHeader.NumberOfSections = 1;
  nt.FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
  nt.FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE;
  IMAGE_OPTIONAL_HEADER64& opt = nt.OptionalHeader;
  opt.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  opt.AddressOfEntryPoint = kReturnAtOnce;
  opt.ImageBase = 0x140000000;
  opt.SectionAlignment = 0x1000;
  opt.FileAlignment = 0x200;
  opt.SizeOfImage = 0x2000;
  opt.SizeOfHeaders = 0x200;
  opt.Subsystem = IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  opt.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
  std::memcpy(file.data() + 0x40, &nt, sizeof nt);
  IMAGE_SECTION_HEADER text{};
  std::memcpy(text.Name, ".text", 5);
  text.VirtualSize = 0x200;
  text.VirtualAddress = 0x1000;
  text.SizeOfRawData = 0x200;
  text.PointerToRawData = 0x200;
  text.Characteristics = 0x60000020;  // code, execute, read
  std::memcpy(file.data() + 0x40 + sizeof nt, &text, sizeof text);
  auto put = [&](uint32_t rva, std::vector<uint8_t> code) {
    std::memcpy(file.data() + 0x200 + (rva - 0x1000), code.data(), code.size());
  };
  put(kReturnAtOnce, {0x31, 0xC0, 0xC3});  // xor eax, eax; ret
  put(kCallLoop, {0x53,                    // push rbx
                  0x56,                    // push rsi
                  0x48, 0x83, 0xEC, 0x28,  // sub rsp, 0x28
                  0x48, 0x89, 0xCB,        // mov rbx, rcx
                  0x48, 0x89, 0xD6,        // mov rsi, rdx
                  0xFF, 0xD3,              // loop: call rbx
                  0x48, 0xFF, 0xCE,        // dec rsi
                  0x75, 0xF9,              // jnz loop
                  0x48, 0x83, 0xC4, 0x28,  // add rsp, 0x28
                  0x5E,                    // pop rsi
                  0x5B,                    // pop rbx
                  0xC3});                  // ret
  put(kRelay, {0x48, 0x83, 0xEC, 0x28,     // sub rsp, 0x28
               0x48, 0x89, 0xC8,           // mov rax, rcx
               0x48, 0x89, 0xD1,           // mov rcx, rdx
               0xFF, 0xD0,                 // call rax
               0x48, 0xFF, 0xC0,           // inc rax
               0x48, 0x83, 0xC4, 0x28,     // add rsp, 0x28
               0xC3});
  put(kCallWithEight, {0x48, 0x83, 0xEC, 0x48,                    // sub rsp, 0x48
                       0x48, 0x89, 0xC8,                          // mov rax, rcx
                       0xB9, 1,    0,    0,    0,                 // mov ecx, 1
                       0xBA, 2,    0,    0,    0,                 // mov edx, 2
                       0x41, 0xB8, 3,    0,    0,    0,           // mov r8d, 3
                       0x41, 0xB9, 4,    0,    0,    0,           // mov r9d, 4
                       0x48, 0xC7, 0x44, 0x24, 0x20, 5, 0, 0, 0,  // mov qword [rsp+0x20], 5
                       0x48, 0xC7, 0x44, 0x24, 0x28, 6, 0, 0, 0,  // mov qword [rsp+0x28], 6
                       0x48, 0xC7, 0x44, 0x24, 0x30, 7, 0, 0, 0,  // mov qword [rsp+0x30], 7
                       0x48, 0xC7, 0x44, 0x24, 0x38, 8, 0, 0, 0,  // mov qword [rsp+0x38], 8
                       0xFF, 0xD0,                                // call rax
                       0x48, 0x83, 0xC4, 0x48,                    // add rsp, 0x48
                       0xC3});
  put(kEighthArgument, {0x48, 0x8B, 0x44, 0x24, 0x40, 0xC3});  // mov rax, [rsp+0x40]; ret
  put(kReadMtrrCap, {0xB9, 0xFE, 0, 0, 0,                      // mov ecx, 0xFE
                     0x0F, 0x32,                               // rdmsr
                     0x48, 0xC1, 0xE2, 0x20,                   // shl rdx, 32
                     0x48, 0x09, 0xD0,                         // or rax, rdx
                     0xC3});
  put(kStore64, {0x48, 0x89, 0x11, 0xC3});                                // mov [rcx], rdx; ret
  put(kLoad16, {0x0F, 0xB7, 0x01, 0xC3});                                 // movzx eax, word [rcx]; ret
  put(kOutWord, {0x48, 0x89, 0xD0, 0x48, 0x89, 0xCA, 0x66, 0xEF, 0xC3});  // mov rax, rdx; mov rdx, rcx; out dx, ax; ret
  put(kBreakpoint, {0xCC});
  put(kRecurseForever, {0xE8, 0xFB, 0xFF, 0xFF, 0xFF});  // call $
  constexpr uint32_t kMember = offsetof(EFI_BOOT_SERVICES, GetNextMonotonicCount);
  static_assert(kMember < 0x10000);
  put(kNextMonotonicCount, {0x48, 0x83, 0xEC,           0x38,  // sub rsp, 0x38
                            0x48, 0x89, 0xC8,                  // mov rax, rcx
                            0x48, 0x8D, 0x4C,           0x24,
                            0x30,  // lea rcx, [rsp+0x30]
                            0xFF, 0x90, kMember & 0xFF, (kMember >> 8) & 0xFF,
                            0,    0,                           // call [rax+member]
                            0x48, 0x83, 0xC4,           0x38,  // add rsp, 0x38
                            0xC3});
  return file;
}

// Writes the image to a temporary file; the caller removes it.
inline std::string Write() {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("tiny-image-" + std::to_string(getpid()) + ".efi")).string();
  const std::vector<uint8_t> bytes = Build();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace tiny_image
