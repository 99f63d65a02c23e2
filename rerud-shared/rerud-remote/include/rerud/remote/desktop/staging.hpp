// The staging folder of partly received items: one file "<item id>.part" per item, written in
// place chunk by chunk from the first chunk on, kept across sessions so a broken transfer
// resumes, and checked against the offered digest once complete. A table of reservations
// keeps the items in transfer and everything else in the folder within a quota; old leftovers
// make room for a new item after an hour and go by themselves after 14 days.
//
// The folder is private (0700) and its files 0600; an item's file is opened without following
// links and must be a regular file. A session writes, syncs, hashes and evicts on the pool; it
// measures, reserves, releases and removes on its own task.
// The table's lock serialises reserve, release, make_room and prune_stale, each for its whole
// run, so no reservation is recorded while an eviction decides what to delete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include <rerud/base/expected.hpp>
#include <rerud/remote/uuid.hpp>

namespace rerud::remote::desktop {

// What the staging folder and all reservations may take together: 2 GiB.
inline constexpr std::uint64_t kStagingQuota = 2147483648ULL;

class Staging {
public:
    // Creates the folder and its missing parents (0700), or gives the system error's text.
    static base::expected<std::unique_ptr<Staging>, std::string> create(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }
    // The folder joined with the item id (hyphenated, lowercase) and ".part".
    std::filesystem::path path(const Uuid& item) const;
    // The length of the item's file; 0 when it is missing, unreadable or not a regular file.
    std::uint64_t staged_size(const Uuid& item) const;
    // The sum of the lengths of every entry of the folder (links and subfolders as themselves);
    // 0 when the folder cannot be listed.
    std::uint64_t total_size() const;
    // Deletes the item's file; errors are ignored.
    void remove(const Uuid& item) const;

    // Drops the item's earlier reservation, then records `bytes` for it when the other
    // reservations, these bytes and the unreserved bytes on disk fit `cap`. False (and no
    // reservation at all) when they do not.
    bool reserve(const Uuid& item, std::uint64_t bytes, std::uint64_t cap);
    void release(const Uuid& item);
    // Deletes entries older than an hour, least recently modified first (then shorter, then by
    // path), sparing the incoming item's file and every reserved item's, until `bytes` are freed.
    void make_room(std::uint64_t bytes, const Uuid& incoming);
    // Deletes entries not modified for more than 14 days, sparing reserved items' files.
    void prune_stale();

    // Cuts the item's file at `offset` (creating it when missing) and writes the bytes there;
    // flushes the data each time a 4 MiB boundary is crossed.
    base::expected<void, std::string> write_at(const Uuid& item, std::uint64_t offset,
                                               std::span<const std::uint8_t> bytes) const;
    // Flushes data and metadata of the item's file; a missing file is an error.
    base::expected<void, std::string> sync(const Uuid& item) const;
    // SHA-256 of the item's file as 64 lowercase hexadecimal digits.
    base::expected<std::string, std::string> sha256_hex(const Uuid& item) const;

    explicit Staging(std::filesystem::path folder) : folder_(std::move(folder)) {}

private:
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::unordered_map<Uuid, std::uint64_t, UuidHash> reservations_;
};

}  // namespace rerud::remote::desktop
