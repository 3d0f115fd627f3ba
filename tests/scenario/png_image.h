// A PNG screenshot read back into pixels (8-bit RGB or RGBA, not interlaced: what a browser's
// screenshot is), with zlib for the compressed data, so that a test can look at what was drawn.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace scenario {

// Turns the bytes of a PNG into rows of pixel bytes and answers simple questions about their
// colours. Read walks the chunks, joins the compressed pieces, inflates them in one call and then
// undoes each row's filter, leaving size, channel count and pixels in the members. At reads those
// members, and the two counting methods go through At, so they describe an image only after Read
// has returned true. Alpha is stored with the pixels but plays no part in comparisons.
struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// "#1f5fa8" as a colour.
inline Rgb Colour(const char* hex) {
  // Parsing starts after the "#": "#1f5fa8" becomes 0x1f5fa8, and the casts keep the low byte of
  // each shift, 0x1f, 0x5f and 0xa8.
  const unsigned long v = std::strtoul(hex + 1, nullptr, 16);
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

class PngImage {
 public:
  // False (with `error`) for anything but a well-formed 8-bit RGB or RGBA image.
  bool Read(const std::string& bytes, std::string* error) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 8 || bytes.compare(0, 8, kSignature, 8) != 0) return Fail(error, "not a PNG file");
    std::string compressed;
    unsigned depth = 0, colourType = 0, interlace = 0;
    for (size_t at = 8; at + 12 <= bytes.size();) {
      const uint32_t length = Be32(bytes, at);
      const std::string type = bytes.substr(at + 4, 4);
      if (at + 12 + length > bytes.size()) return Fail(error, "chunk past the end of the file");
      const size_t data = at + 8;
      if (type == "IHDR") {
        width_ = Be32(bytes, data), height_ = Be32(bytes, data + 4);
        depth = static_cast<uint8_t>(bytes[data + 8]), colourType = static_cast<uint8_t>(bytes[data + 9]);
        interlace = static_cast<uint8_t>(bytes[data + 12]);
      } else if (type == "IDAT") {
        compressed.append(bytes, data, length);
      } else if (type == "IEND") {
        break;
      }
      at = data + length + 4;
    }
    if (depth != 8 || (colourType != 2 && colourType != 6) || interlace != 0 || width_ == 0 || height_ == 0)
      return Fail(error, "not an 8-bit RGB or RGBA image");
    channels_ = colourType == 6 ? 4 : 3;
    const size_t stride = static_cast<size_t>(width_) * channels_;
    std::vector<uint8_t> raw((stride + 1) * height_);
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) !=
            Z_OK ||
        rawSize != raw.size())
      return Fail(error, "image data does not inflate to the image size");
    pixels_.assign(stride * height_, 0);
    for (size_t y = 0; y < height_; ++y) {
      const uint8_t filter = raw[y * (stride + 1)];
      const uint8_t* in = &raw[y * (stride + 1) + 1];
      uint8_t* out = &pixels_[y * stride];
      const uint8_t* up = y ? &pixels_[(y - 1) * stride] : nullptr;
      for (size_t i = 0; i < stride; ++i) {
        const int a = i >= channels_ ? out[i - channels_] : 0, b = up ? up[i] : 0,
                  c = (up && i >= channels_) ? up[i - channels_] : 0;
        int predicted = 0;
        switch (filter) {
          case 0: break;
          case 1: predicted = a; break;
          case 2: predicted = b; break;
          case 3: predicted = (a + b) / 2; break;
          case 4: {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            predicted = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
            break;
          }
          default: return Fail(error, "unknown row filter");
        }
        out[i] = static_cast<uint8_t>(in[i] + predicted);
      }
    }
    return true;
  }

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  Rgb At(size_t x, size_t y) const {
    // Neither coordinate is checked; x must be below the width and y below the height.
    const uint8_t* p = &pixels_[(y * width_ + x) * channels_];
    return {p[0], p[1], p[2]};
  }
  // Pixels of exactly this colour.
  size_t Count(Rgb colour) const {
    size_t n = 0;
    for (size_t y = 0; y < height_; ++y)
      for (size_t x = 0; x < width_; ++x) n += At(x, y) == colour;
    return n;
  }
  // Rows holding anything but `background`.
  size_t RowsWithContent(Rgb background) const {
    size_t n = 0;
    for (size_t y = 0; y < height_; ++y)
      for (size_t x = 0; x < width_; ++x)
        if (!(At(x, y) == background)) {
          // The break leaves only the column loop, so a row counts once however many pixels
          // differ.
          ++n;
          break;
        }
    return n;
  }

 private:
  static uint32_t Be32(const std::string& s, size_t at) {
    return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | static_cast<uint8_t>(s[at + 3]);
  }
  static bool Fail(std::string* error, const char* what) {
    *error = what;
    return false;
  }
  uint32_t width_ = 0, height_ = 0;
  size_t channels_ = 3;
  std::vector<uint8_t> pixels_;
};

}  // namespace scenario
