// The print engine against the C library's snprintf (and {fmt}'s format_to) on the same mix of formats: numbers with
// widths and flags, hexadecimal, strings, a GUID-like field sequence, variable names and debug
// lines. Each pair produces identical text (checked before the run); hexadecimal pairs use "%X"
// on the C library side because the engine always prints upper-case digits, and its "%a" is the
// C library's "%s".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/print_engine.h"

#include <fmt/format.h>

namespace {

// Read through ClobberMemory so that neither side can fold its arguments into the call.
struct Values {
  int negative = -12345;
  int small = 42;
  int minus = -7;
  int wide = 99;
  unsigned big = 4000000000u;
  UINT32 hex = 0xBEEF;
  UINT64 hex64 = 0x00000001DEADBEEFull;
  const char* name = "BoardPlatformDxe";
  const char* function = "PublishProcessorRecords";
  UINT32 d1 = 0x8BE4DF61;
  UINT16 d2 = 0x93CA;
  UINT16 d3 = 0x11D2;
  UINT8 d4[8] = {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
  UINT16 index = 0x1A;
  UINT32 postCode = 0x3001;
  UINT64 address = 0xFED00000ull;
};
Values gValues;

constexpr size_t kBufferSize = 256;

// The formats are hidden from the optimiser as well: otherwise the compiler rewrites a call such
// as snprintf(b, n, "%s", s) into a string copy and no formatting is measured at all.
const char* Opaque(const char* format) {
  benchmark::DoNotOptimize(format);
  return format;
}

struct Entry {
  const char* name;
  UINT64 (*engine)(char* buffer);
  int (*libc)(char* buffer);
  int (*fmtlib)(char* buffer);  // {fmt}'s format_to into the same buffer, a second yardstick
};

// {fmt}'s format_to_n with a format known only at run time, as the others get theirs.
template <typename... Args>
int Fmt(char* buffer, const char* format, const Args&... args) {
  const auto result = fmt::format_to_n(buffer, kBufferSize - 1, fmt::runtime(format), args...);
  *result.out = 0;
  return static_cast<int>(result.size);
}

const Entry kMix[] = {
    {"decimal", [](char* b) { return FormatAscii(b, kBufferSize, 0, Opaque("%d"), gValues.negative); },
     [](char* b) { return std::snprintf(b, kBufferSize, Opaque("%d"), gValues.negative); },
     [](char* b) { return Fmt(b, Opaque("{}"), gValues.negative); }},
    {"decimal_width_flags",
     [](char* b) {
       return FormatAscii(b, kBufferSize, 0, Opaque("%5d|%-5d|%05d|%+d"), gValues.small, gValues.minus, gValues.wide,
                          gValues.small);
     },
     [](char* b) {
       return std::snprintf(b, kBufferSize, Opaque("%5d|%-5d|%05d|%+d"), gValues.small, gValues.minus, gValues.wide,
                            gValues.small);
     },
     [](char* b) {
       return Fmt(b, Opaque("{:5}|{:<5}|{:05}|{:+}"), gValues.small, gValues.minus, gValues.wide, gValues.small);
     }},
    {"unsigned", [](char* b) { return FormatAscii(b, kBufferSize, 0, Opaque("%u"), gValues.big); },
     [](char* b) { return std::snprintf(b, kBufferSize, Opaque("%u"), gValues.big); },
     [](char* b) { return Fmt(b, Opaque("{}"), gValues.big); }},
    {"hex", [](char* b) { return FormatAscii(b, kBufferSize, 0, Opaque("%x"), gValues.hex); },
     [](char* b) { return std::snprintf(b, kBufferSize, Opaque("%X"), gValues.hex); },
     [](char* b) { return Fmt(b, Opaque("{:X}"), gValues.hex); }},
    {"hex_padded", [](char* b) { return FormatAscii(b, kBufferSize, 0, Opaque("%08x"), gValues.hex); },
     [](char* b) { return std::snprintf(b, kBufferSize, Opaque("%08X"), gValues.hex); },
     [](char* b) { return Fmt(b, Opaque("{:08X}"), gValues.hex); }},
    {"hex_long", [](char* b) { return FormatAscii(b, kBufferSize, 0, Opaque("%lx"), gValues.hex64); },
     [](char* b) { return std::snprintf(b, kBufferSize, Opaque("%lX"), static_cast<unsigned long>(gValues.hex64)); },
     [](char* b) { return Fmt(b, Opaque("{:X}"), gValues.hex64); }},
    {"string", [](char* b) { return FormatAscii(b, kBufferSize, 0, Opaque("%a"), gValues.name); },
     [](char* b) { return std::snprintf(b, kBufferSize, Opaque("%s"), gValues.name); },
     [](char* b) { return Fmt(b, Opaque("{}"), gValues.name); }},
    {"string_width", [](char* b) { return FormatAscii(b, kBufferSize, 0, Opaque("[%-20a]"), gValues.name); },
     [](char* b) { return std::snprintf(b, kBufferSize, Opaque("[%-20s]"), gValues.name); },
     [](char* b) { return Fmt(b, Opaque("[{:<20}]"), gValues.name); }},
    {"guid_fields",
     [](char* b) {
       const Values& v = gValues;
       return FormatAscii(b, kBufferSize, 0, Opaque("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"), v.d1, v.d2,
                          v.d3, v.d4[0], v.d4[1], v.d4[2], v.d4[3], v.d4[4], v.d4[5], v.d4[6], v.d4[7]);
     },
     [](char* b) {
       const Values& v = gValues;
       return std::snprintf(b, kBufferSize, Opaque("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"), v.d1, v.d2,
                            v.d3, v.d4[0], v.d4[1], v.d4[2], v.d4[3], v.d4[4], v.d4[5], v.d4[6], v.d4[7]);
     },
     [](char* b) {
       const Values& v = gValues;
       return Fmt(b, Opaque("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}"), v.d1, v.d2, v.d3,
                  v.d4[0], v.d4[1], v.d4[2], v.d4[3], v.d4[4], v.d4[5], v.d4[6], v.d4[7]);
     }},
    {"variable_name", [](char* b) { return FormatAscii(b, kBufferSize, 0, Opaque("HwErrRec%04x"), gValues.index); },
     [](char* b) { return std::snprintf(b, kBufferSize, Opaque("HwErrRec%04X"), gValues.index); },
     [](char* b) { return Fmt(b, Opaque("HwErrRec{:04X}"), gValues.index); }},
    {"post_code_line",
     [](char* b) { return FormatAscii(b, kBufferSize, 0, Opaque("POSTCODE = <%08x>\n"), gValues.postCode); },
     [](char* b) { return std::snprintf(b, kBufferSize, Opaque("POSTCODE = <%08X>\r\n"), gValues.postCode); },
     [](char* b) { return Fmt(b, Opaque("POSTCODE = <{:08X}>\r\n"), gValues.postCode); }},
    {"debug_line",
     [](char* b) {
       const Values& v = gValues;
       return FormatAscii(b, kBufferSize, 0, Opaque("%a: %a at %lx, %d entries\n"), v.name, v.function, v.address,
                          v.small);
     },
     [](char* b) {
       const Values& v = gValues;
       return std::snprintf(b, kBufferSize, Opaque("%s: %s at %lX, %d entries\r\n"), v.name, v.function,
                            static_cast<unsigned long>(v.address), v.small);
     },
     [](char* b) {
       const Values& v = gValues;
       return Fmt(b, Opaque("{}: {} at {:X}, {} entries\r\n"), v.name, v.function, v.address, v.small);
     }},
};
constexpr size_t kMixSize = std::size(kMix);

// Both sides must print the same text, or the comparison means nothing.
bool SameOutput(const Entry& e, std::string* difference) {
  char ours[kBufferSize];
  char theirs[kBufferSize];
  const UINT64 n = e.engine(ours);
  char third[kBufferSize];
  const int m = e.libc(theirs);
  const int f = e.fmtlib(third);
  if (m >= 0 && n == static_cast<UINT64>(m) && std::strcmp(ours, theirs) == 0 && f == m &&
      std::strcmp(third, theirs) == 0)
    return true;
  *difference = std::string(e.name) + ": engine \"" + ours + "\", snprintf \"" + theirs + "\", fmt \"" + third + "\"";
  return false;
}

bool SameOutputForAll(benchmark::State& state) {
  std::string difference;
  for (const Entry& e : kMix) {
    if (!SameOutput(e, &difference)) {
      state.SkipWithError(difference.c_str());
      return false;
    }
  }
  return true;
}

void SetPerCallCounter(benchmark::State& state, size_t callsPerIteration) {
  const double calls = static_cast<double>(state.iterations()) * static_cast<double>(callsPerIteration);
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["per_call"] = benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole mix through one of the three sides.
template <typename Side>
void RunMix(benchmark::State& state, Side side) {
  if (!SameOutputForAll(state)) return;
  char buffer[kBufferSize];
  for (auto _ : state) {
    for (const Entry& e : kMix) {
      benchmark::DoNotOptimize(side(e, buffer));
      benchmark::ClobberMemory();
    }
  }
  SetPerCallCounter(state, kMixSize);
}

void BM_Mix_FormatAscii(benchmark::State& state) {
  RunMix(state, [](const Entry& e, char* b) { return e.engine(b); });
}
void BM_Mix_Snprintf(benchmark::State& state) {
  RunMix(state, [](const Entry& e, char* b) { return e.libc(b); });
}
void BM_Mix_FmtFormatTo(benchmark::State& state) {
  RunMix(state, [](const Entry& e, char* b) { return e.fmtlib(b); });
}

void BM_FormatAscii(benchmark::State& state, const Entry* e) {
  std::string difference;
  if (!SameOutput(*e, &difference)) {
    state.SkipWithError(difference.c_str());
    return;
  }
  char buffer[kBufferSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(e->engine(buffer));
    benchmark::ClobberMemory();
  }
  SetPerCallCounter(state, 1);
}

void BM_Snprintf(benchmark::State& state, const Entry* e) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(e->libc(buffer));
    benchmark::ClobberMemory();
  }
  SetPerCallCounter(state, 1);
}

BENCHMARK(BM_Mix_FormatAscii);
BENCHMARK(BM_Mix_Snprintf);
BENCHMARK(BM_Mix_FmtFormatTo);

// Per-format pairs, registered at start-up so that each row of the mix gets its own line.
[[maybe_unused]] const bool gRegistered = [] {
  for (const Entry& e : kMix) {
    benchmark::RegisterBenchmark((std::string("BM_FormatAscii/") + e.name).c_str(), BM_FormatAscii, &e);
    benchmark::RegisterBenchmark((std::string("BM_Snprintf/") + e.name).c_str(), BM_Snprintf, &e);
  }
  return true;
}();

}  // namespace
