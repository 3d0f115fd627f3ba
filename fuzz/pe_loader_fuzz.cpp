// The image runtime's PE32+ loader on any bytes: Parse accepts only headers whose sections and
// relocations lie inside the file and the image, and LoadAt then stays inside the image it lays
// out (the address sanitizer watches both).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pe_runtime/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  emu::PeImageFile image;
  std::string error;
  if (!image.Parse(std::vector<uint8_t>(data, data + size), &error)) return 0;
  std::vector<uint8_t> placed(image.SizeOfImage());
  image.LoadAt(placed.data(), 0x20400000);
  return 0;
}
