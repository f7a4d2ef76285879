#pragma once
// Rendered pixels as the core holds them, without any window system: rows top-down, four
// bytes per pixel in the order blue, green, red, unused (the layout of a 32-bit Windows
// bitmap and of QImage::Format_RGB32 on little-endian machines).
#include <cstdint>
#include <memory>
#include <vector>

// Leaves new pixel bytes uninitialised: a renderer writes every one of them, and zeroing a
// frame first would cost as much as a good part of rendering it.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

struct BgrxImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t, UninitialisedAllocator<uint8_t>> pixels;  // width * 4 bytes per row, no gaps
};
