// The phone companion's remembered catalog state: the fingerprint of the clients and projects
// last sent to the phone and their generation stamp `generatedAt`, kept in
// "catalog-state.json" in the companion folder so that the stamp survives restarts. The
// companion service reads it once when it is built (`CatalogState::load`) and replaces it
// under its own lock afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <rure/core/record.hpp>
#include <rure/storage/entry_write_types.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::integrations::companion {

class CompanionState;

// What the app does after the phone's entry was stored (webhooks, snapshot, toast). The
// implementation holds the application state only weakly.
class BookingNotice {
public:
    virtual ~BookingNotice() = default;
    virtual void entry_booked(const storage::RemoteBookingOutcome& booking) = 0;
};

// The file's name in the companion folder.
inline constexpr std::string_view kCatalogStateFile = "catalog-state.json";

struct CatalogState {
    // 64 lower-case hexadecimal characters: SHA-256 of the catalog as last sent.
    std::string fingerprint;
    // The catalog's generation stamp, Unix seconds.
    std::int64_t generated_at = 0;

    bool operator==(const CatalogState&) const = default;

    // The companion service's state over the file in `folder`: the remembered catalog state,
    // or none when the file is missing, unreadable or not a catalog state. Never fails and
    // logs nothing.
    static std::shared_ptr<CompanionState> load(const std::filesystem::path& folder, storage::Store store,
                                                std::shared_ptr<BookingNotice> notice);
};

// The catalog state of a JSON text: an object with both keys ("fingerprint" a string,
// "generatedAt" an integer; further keys ignored, a repeated one refused) or the two values
// as an array in that order, with nothing but white space around it.
std::optional<CatalogState> parse_catalog_state(std::string_view text);

// Shared by the companion's tasks; the catalog state is read and replaced only under its lock.
class CompanionState {
public:
    CompanionState(std::filesystem::path catalog_state_path, storage::Store store,
                   std::shared_ptr<BookingNotice> notice, std::optional<CatalogState> catalog_state)
        : catalog_state_path_(std::move(catalog_state_path)),
          store_(std::move(store)),
          notice_(std::move(notice)),
          catalog_state_(std::move(catalog_state)) {}

    const std::filesystem::path& catalog_state_path() const noexcept { return catalog_state_path_; }
    const storage::Store& store() const noexcept { return store_; }
    const std::shared_ptr<BookingNotice>& notice() const noexcept { return notice_; }

    // Runs `f` with the catalog state under its lock (the companion's catalog step reads and
    // replaces it in one go); its result.
    template <class F>
    auto with_catalog_state(F&& f) {
        const std::lock_guard lock(mutex_);
        return std::forward<F>(f)(catalog_state_);
    }
    std::optional<CatalogState> catalog_state() const {
        const std::lock_guard lock(mutex_);
        return catalog_state_;
    }

private:
    std::filesystem::path catalog_state_path_;
    storage::Store store_;
    std::shared_ptr<BookingNotice> notice_;
    mutable std::mutex mutex_;
    std::optional<CatalogState> catalog_state_;
};

}  // namespace rure::app::integrations::companion

namespace rure::core::record {
template <>
struct Describe<app::integrations::companion::CatalogState> {
    using R = app::integrations::companion::CatalogState;
    static constexpr auto value =
        record<R>("CatalogState", field("fingerprint", &R::fingerprint), field("generatedAt", &R::generated_at));
};
}  // namespace rure::core::record
