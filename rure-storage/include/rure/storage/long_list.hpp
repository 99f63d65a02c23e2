// Room for a long list of records, reserved up front. A hundred thousand entries fill tens of
// megabytes that the allocator maps fresh for every read, and filling them page by page costs
// a fault per 4 KiB; where the system hands out transparent huge pages on request, the room is
// asked for in those, which saves most of the faults. Elsewhere it is an ordinary reserve.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rure::storage {

template <class T>
void reserve_long_list(std::vector<T>& list, std::size_t count) {
    constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
    list.reserve(count);
    const std::size_t bytes = list.capacity() * sizeof(T);
    if (bytes < 2 * kHugePageBytes || !list.empty()) return;
    // The whole pages inside the reserved room; nothing of it has been touched yet.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(list.data());
    const std::uintptr_t begin = (first + page - 1) / page * page;
    const std::uintptr_t end = (first + bytes) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
}

}  // namespace rure::storage
