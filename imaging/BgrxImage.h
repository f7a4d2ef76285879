#pragma once
// Rendered pixels as the core holds them, without any window system: rows top-down, four
// bytes per pixel in the order blue, green, red, unused (the layout of a 32-bit Windows
// bitmap and of QImage::Format_RGB32 on little-endian machines).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "platform/Memory.h"

// Leaves new pixel bytes uninitialised: a renderer writes every one of them, and zeroing a
// frame first would cost as much as a good part of rendering it. The bytes are frame blocks
// (AllocateFrameBlock): rendered frames are freed and made again as the user browses.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  T* allocate(size_t count) {
    void* block = count <= SIZE_MAX / 2 / sizeof(T) ? AllocateFrameBlock(count * sizeof(T)) : nullptr;
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) noexcept { FreeBlock(block); }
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
