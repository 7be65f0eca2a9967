#pragma once
/// Advice to the operating system that a large buffer about to be filled
/// should be backed by huge pages, so that first touches fault once per huge
/// page instead of once per small page.

#include <cstddef>

namespace velkor {

/// Advises huge pages for the whole huge pages inside [begin, begin + bytes);
/// does nothing for small buffers or where the system offers no such advice.
void advise_huge_pages(void* begin, size_t bytes);

}  // namespace velkor
