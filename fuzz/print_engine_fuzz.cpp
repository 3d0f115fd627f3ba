// The print engine with fuzzed format strings, 8-bit or UTF-16, into buffers of a fuzzed size
// that are exactly that large, and counted only. The arguments are fixed: every slot is null or
// points at an object that reads as an 8-bit string, a UTF-16 string, a GUID and a time alike,
// so that any conversion on any slot is a legitimate call. Checked: nothing is written outside
// the buffer (the address sanitizer sees the buffer's true end), the text is terminated where the
// returned count says, and it is the counted text cut to the buffer.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_frame.h"
#include "support/print_engine.h"
#include "support/uefi/runtime_services.h"

namespace {

using fuzzframe::Check;

// At least 16 bytes each (a GUID, an EFI_TIME), NUL-terminated as 8-bit and as UTF-16 text.
struct alignas(8) ArgumentObject {
  CHAR16 units[320];
};

ArgumentObject gLong;   // 300 units of 0x4142: a long UTF-16 text, and "BABA..." as 8-bit text
ArgumentObject gShort;  // "Ab", a non-ASCII letter and a symbol: 8-bit text "A"
ArgumentObject gBytes;  // all ones for 16 bytes: a GUID of 0xFF..., a time with every field out of range

void FillArguments() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int i = 0; i < 300; ++i) gLong.units[i] = 0x4142;
  const CHAR16 shortText[] = {u'A', u'b', 0x00E9, 0x2603, 0};
  std::memcpy(gShort.units, shortText, sizeof shortText);
  for (int i = 0; i < 8; ++i) gBytes.units[i] = 0xFFFF;
}

// The most slots a format can consume: one per conversion (each starts with '%') and one per '*'.
constexpr size_t kSlots = 32;

#define DXE_FUZZ_ARGS8(a, b, c, d) a, b, c, d, a, b, c, d
#define DXE_FUZZ_ARGS32(a, b, c, d) \
  DXE_FUZZ_ARGS8(a, b, c, d), DXE_FUZZ_ARGS8(b, c, d, a), DXE_FUZZ_ARGS8(c, d, a, b), DXE_FUZZ_ARGS8(d, a, b, c)

UINT64 Format(void* buffer, UINT64 size, UINTN flags, const void* format) {
  void* const n = nullptr;
  void* const l = &gLong;
  void* const s = &gShort;
  void* const b = &gBytes;
  return FormatAscii(static_cast<char*>(buffer), size, flags, static_cast<const char*>(format),
                     DXE_FUZZ_ARGS32(l, s, b, n));
}
static_assert(kSlots == 32);

}  // namespace

// Input: a mode byte (bit 0: UTF-16 format; bit 1: UTF-16 output), a buffer size in characters,
// then the format (8-bit characters, or UTF-16 code units low byte first).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FillArguments();
  const bool formatUtf16 = (data[0] & 1) != 0;
  const bool outputUtf16 = (data[0] & 2) != 0;
  const UINT64 characters = data[1];
  data += 2;
  size -= 2;

  // The format, cut where it could consume more slots than there are, and terminated.
  const size_t unit = formatUtf16 ? 2 : 1;
  size_t units = size / unit;
  size_t slots = 0;
  for (size_t i = 0; i < units; ++i) {
    const uint32_t c = formatUtf16 ? static_cast<uint32_t>(data[2 * i] | (data[2 * i + 1] << 8)) : data[i];
    if (c == '%' || c == '*') ++slots;
    if (slots > kSlots) {
      units = i;
      break;
    }
  }
  std::unique_ptr<uint8_t[]> format(new uint8_t[(units + 1) * unit]);
  std::memcpy(format.get(), data, units * unit);
  std::memset(format.get() + units * unit, 0, unit);

  const UINTN flags = (formatUtf16 ? PRINT_FORMAT_UTF16 : 0) | (outputUtf16 ? PRINT_OUTPUT_UTF16 : 0);
  const UINT64 counted = Format(nullptr, 0, flags | PRINT_COUNT_ONLY, format.get());

  const size_t width = outputUtf16 ? 2 : 1;
  if (characters == 0) {
    Check(Format(nullptr, 0, flags, format.get()) == 0, "a call with no buffer wrote");
    return 0;
  }
  std::unique_ptr<uint8_t[]> out(new uint8_t[characters * width]);
  std::memset(out.get(), 0xA5, characters * width);
  const UINT64 written = Format(out.get(), characters, flags, format.get());
  Check(written < characters, "more characters than the buffer holds");
  Check(written == (counted < characters - 1 ? counted : characters - 1), "written text is not the counted text cut");
  for (size_t i = 0; i < width; ++i) Check(out[written * width + i] == 0, "text not terminated at its count");

  // The same formats through the UTF-16 entry point, whose size is in bytes.
  if (formatUtf16 && outputUtf16) {
    std::unique_ptr<CHAR16[]> wide(new CHAR16[characters]);
    const UINT64 again = FormatUnicode(wide.get(), characters * 2, reinterpret_cast<const CHAR16*>(format.get()),
                                       DXE_FUZZ_ARGS32(&gLong, &gShort, &gBytes, nullptr));
    Check(again == written && std::memcmp(wide.get(), out.get(), (written + 1) * 2) == 0,
          "FormatUnicode differs from FormatList");
  }
  return 0;
}
