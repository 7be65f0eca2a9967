#pragma once
/// Advice to the operating system that a large buffer about to be filled
/// should be backed by huge pages, so that first touches fault once per huge
/// page instead of once per small page.

#include <cstddef>
#include <cstdint>
#include <new>

namespace velkor {

/// Advises huge pages for the whole huge pages inside [begin, begin + bytes);
/// does nothing for small buffers or where the system offers no such advice.
void advise_huge_pages(void* begin, size_t bytes);

/// A standard allocator that places buffers of a huge page or more on huge
/// page boundaries and advises huge pages for them before anything is written,
/// so that growing tables fault once per 2 MiB, copies included.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr size_t kHugePage = size_t(2) << 20;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
    void* p = ::operator new(bytes, std::align_val_t(kHugePage));
    advise_huge_pages(p, bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    ::operator delete(p, std::align_val_t(bytes < kHugePage ? alignof(T) : kHugePage));
  }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const { return true; }
};

}  // namespace velkor
