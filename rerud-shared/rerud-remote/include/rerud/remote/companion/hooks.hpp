// What the companion asks of its app about items phones send and about the catalog: which kinds
// it takes and how large, whether it can take items now, the import of a received item and the
// catalog of clients and projects. The app implements it once and hands it to the companion at
// opening. Sessions call it from several threads at once: [loop] answers at once from memory,
// [pool] may block on the app's store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <rerud/remote/desktop/session_host.hpp>
#include <rerud/remote/item.hpp>
#include <rerud/remote/wire.hpp>

namespace rerud::remote::companion {

class CompanionHooks {
public:
    virtual ~CompanionHooks() = default;
    // 0 [loop] Whether the app takes items of this kind.
    virtual bool accepts_kind(ItemKind kind) = 0;
    // 1 [pool] Takes the verified item from its staged file: delivered once it is stored for
    // good, rejected with a message key or a text for the user, or later.
    virtual desktop::ItemVerdict import_item(const ItemMeta& item, const std::filesystem::path& staged_file) = 0;
    // 2 [loop] Why the app cannot take items now, or nothing when it can.
    virtual std::optional<wire::LaterCode> item_readiness() = 0;
    // 3 [loop] The largest item of this kind the app takes, in bytes.
    virtual std::uint64_t max_item_size(ItemKind kind) = 0;
    // 4 [pool] The catalog's generation stamp and payload bytes; nothing when the phone's `have`
    // is not older than the stamp or the catalog cannot be built.
    virtual std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> catalog(std::optional<std::int64_t> have) = 0;
};

}  // namespace rerud::remote::companion
