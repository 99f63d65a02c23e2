#include <rure/storage/store_helpers.hpp>

#include <algorithm>
#include <iterator>

#include <rure/core/text.hpp>

namespace rure::storage {

namespace {

// Merges two adjacent sorted runs stably, copying the shorter run into the scratch area.
template <class T, class Less>
void merge_adjacent(std::span<T> items, std::size_t mid, Less less) {
    if (mid == 0 || mid >= items.size()) return;
    const auto first = items.begin();
    const auto middle = first + static_cast<std::ptrdiff_t>(mid);
    const auto last = items.end();
    // Already in order: nothing to move.
    if (!less(*middle, *(middle - 1))) return;
    const std::size_t right_len = items.size() - mid;
    if (mid <= right_len) {
        std::vector<T> scratch(std::make_move_iterator(first), std::make_move_iterator(middle));
        auto a = scratch.begin();
        auto b = middle;
        auto out = first;
        while (a != scratch.end() && b != last) {
            // Take from the right run only when strictly smaller: equal elements keep order.
            if (less(*b, *a)) {
                *out++ = std::move(*b++);
            } else {
                *out++ = std::move(*a++);
            }
        }
        std::move(a, scratch.end(), out);
    } else {
        std::vector<T> scratch(std::make_move_iterator(middle), std::make_move_iterator(last));
        // Merge from the back.
        auto a = middle;  // one past the left run's current element
        auto b = scratch.end();
        auto out = last;
        while (a != first && b != scratch.begin()) {
            // Take from the left run only when strictly greater than the right one.
            if (less(*(b - 1), *(a - 1))) {
                *--out = std::move(*--a);
            } else {
                *--out = std::move(*--b);
            }
        }
        std::move_backward(scratch.begin(), b, out);
    }
}

// Bottom-up stable merge sort over the merge step.
template <class T, class Merge>
void sort_with(std::vector<T>& items, Merge merge) {
    const std::size_t n = items.size();
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
            const std::size_t hi = std::min(lo + 2 * width, n);
            merge(std::span<T>(items.data() + lo, hi - lo), width);
        }
    }
}

}  // namespace

bool entry_starts_before(const TimeEntry& a, const TimeEntry& b) noexcept {
    if (!a.start_time) return false;
    if (!b.start_time) return true;
    return *a.start_time < *b.start_time;
}

bool filter_name_before(const SavedFilter& a, const SavedFilter& b) {
    // std::string compares bytes as unsigned char, a prefix first.
    return core::text::to_lower(a.name) < core::text::to_lower(b.name);
}

bool backup_newer(const BackupFileTime& a, const BackupFileTime& b) noexcept { return b.modified < a.modified; }

void merge_runs_by_time(std::span<TimeEntry> items, std::size_t mid) {
    merge_adjacent(items, mid, entry_starts_before);
}

void merge_runs_by_time_2(std::span<SavedFilter> items, std::size_t mid) {
    merge_adjacent(items, mid, filter_name_before);
}

void merge_runs_by_time_3(std::span<const BackupFileTime*> items, std::size_t mid) {
    merge_adjacent(items, mid, [](const BackupFileTime* a, const BackupFileTime* b) { return backup_newer(*a, *b); });
}

void sort_saved_filters_by_name(std::vector<SavedFilter>& filters) {
    sort_with(filters, [](std::span<SavedFilter> s, std::size_t mid) { merge_runs_by_time_2(s, mid); });
}

void sort_backups_newest_first(std::vector<const BackupFileTime*>& files) {
    sort_with(files, [](std::span<const BackupFileTime*> s, std::size_t mid) { merge_runs_by_time_3(s, mid); });
}

bool ids_differ_ignore_case(std::string_view a, std::string_view b) noexcept {
    return !core::text::eq_ascii_ignore_case(a, b);
}

}  // namespace rure::storage
