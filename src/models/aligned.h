#pragma once
/// Float buffers aligned for full-width vector loads.

#include <cstddef>
#include <new>
#include <vector>

namespace velkor {

/// A standard allocator that aligns every block to 64 bytes.
template <class T>
struct CacheAlignedAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};
  CacheAlignedAllocator() = default;
  template <class U>
  CacheAlignedAllocator(const CacheAlignedAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, size_t) { ::operator delete(p, kAlignment); }
  template <class U>
  bool operator==(const CacheAlignedAllocator<U>&) const { return true; }
};

/// A vector of floats whose data starts on a 64-byte boundary.
using AlignedFloats = std::vector<float, CacheAlignedAllocator<float>>;

}  // namespace velkor
