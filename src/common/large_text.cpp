#include "common/large_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace quelvora {

namespace {

constexpr std::size_t kHugePage = 2u << 20;
constexpr std::size_t kFirstRoom = 4 * kHugePage;

// Only whole huge pages inside the buffer can be backed by one; the edges stay plain.
void prefer_huge_pages(std::string& text) {
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + text.capacity()) & ~(kHugePage - 1);
  if (last > first) {
    // Advice only: refused (no THP, an old kernel), the pages are plain ones.
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

}  // namespace

void make_room(std::string& text, std::size_t more) {
  if (text.capacity() - text.size() >= more) return;
  // The advice must come before the first write to the new room, the copy included.
  std::string bigger;
  bigger.reserve(std::max({text.size() + more, 2 * text.capacity(), kFirstRoom}));
  prefer_huge_pages(bigger);
  bigger.append(text);
  text.swap(bigger);
}

}  // namespace quelvora
