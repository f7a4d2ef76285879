#pragma once
// Fresh memory that is about to be filled at once: the kernel maps its pages in one call
// instead of one page fault per 4 KiB, which on virtual machines costs several microseconds
// each. Received pixel data is kept for the whole run, so every frame buffer is fresh memory.
#include <cstddef>

void PrefaultForWriting(void* block, size_t size);
