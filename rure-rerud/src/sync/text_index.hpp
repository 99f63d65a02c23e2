// An index by text over items whose texts lie elsewhere (the URN texts of the nodes or edges a
// repair reads in one pass): open addressing with the item number + 1 per slot and 0 for an
// empty slot, in a power of two of slots at least twice the items. A look-up costs a hash and
// mostly one probe, where a search in sorted texts touches a text at every step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace rure::rerud::sync::time_entries {

class TextIndex {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Indexes items 0 to count - 1 by `key(i)`. An item whose key an earlier one has
    // already is given to `twice(earlier, later)`, which answers the item that stands for both.
    template <class Key, class Twice>
    void build(std::size_t count, Key&& key, Twice&& twice) {
        std::size_t size = 16;
        while (size < 2 * count) size *= 2;
        slots_.assign(size, 0);
        stands_.assign(count, 1);
        const std::size_t mask = size - 1;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view text = key(i);
            for (std::size_t slot = hash(text) & mask;; slot = (slot + 1) & mask) {
                if (slots_[slot] == 0) {
                    slots_[slot] = static_cast<std::uint32_t>(i + 1);
                    break;
                }
                if (const std::size_t held = slots_[slot] - 1; key(held) == text) {
                    const std::size_t kept = twice(held, i);
                    stands_[kept == held ? i : held] = 0;
                    slots_[slot] = static_cast<std::uint32_t>(kept + 1);
                    break;
                }
            }
        }
    }

    // The item of the text, npos when none has it.
    template <class Key>
    std::size_t find(std::string_view text, Key&& key) const {
        if (slots_.empty()) return npos;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash(text) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t at = slots_[slot];
            if (at == 0) return npos;
            if (key(at - 1) == text) return at - 1;
        }
    }

    // The same, trying the item `hint` first: a pass over the texts in about the order the
    // items were read finds most at the item after the one found before, without a hash.
    template <class Key>
    std::size_t find(std::string_view text, Key&& key, std::size_t hint) const {
        if (hint < stands_.size() && stands_[hint] != 0 && key(hint) == text) return hint;
        return find(text, key);
    }

private:
    static std::size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

    std::vector<std::uint32_t> slots_;
    // Per item: whether the index finds it by its text (not when another stands for it).
    std::vector<char> stands_;
};

}  // namespace rure::rerud::sync::time_entries
