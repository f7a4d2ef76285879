#pragma once
// Rendered pixels as the core holds them, without any window system: rows top-down, four
// bytes per pixel in the order blue, green, red, unused (the layout of a 32-bit Windows
// bitmap and of QImage::Format_RGB32 on little-endian machines).
#include <cstdint>
#include <vector>

struct BgrxImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width * 4 bytes per row, no gaps
};
