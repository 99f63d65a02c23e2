// What a finished write reports: the tables it touched and the client, project and
// time-entry rows that change capture recorded inside its transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace rure::storage {

// One byte naming a table whose rows a write changed.
enum class StoreTable : std::uint8_t {
    Client = 0,
    Project = 1,
    TimeEntry = 2,
    WebhookConfig = 3,
    WebhookDelivery = 4,
    ActivitySample = 5,
};

// Ascending, without duplicates.
using TableSet = std::vector<StoreTable>;

// One row of the change journal rure_changed_rows.
struct ChangedRow {
    StoreTable table = StoreTable::TimeEntry;  // "client" → Client, "project" → Project, else TimeEntry
    std::string id;
    bool deleted = false;

    friend bool operator==(const ChangedRow&, const ChangedRow&) = default;
};

struct StoreChange {
    std::vector<ChangedRow> rows;  // in the order the journal query returned them
    TableSet tables;               // fixed per write operation; may be empty

    friend bool operator==(const StoreChange&, const StoreChange&) = default;
};

// Called on the writing thread after the transaction, without any store lock held.
using ChangeListener = std::shared_ptr<const std::function<void(const StoreChange&)>>;

inline ChangeListener make_listener(std::function<void(const StoreChange&)> f) {
    return std::make_shared<const std::function<void(const StoreChange&)>>(std::move(f));
}

namespace db {
// The tables sorted ascending with repeats dropped.
TableSet table_set(std::span<const StoreTable> tables);
inline TableSet table_set(std::initializer_list<StoreTable> tables) {
    return table_set(std::span<const StoreTable>(tables.begin(), tables.size()));
}
template <std::size_t N>
TableSet table_set_from_array(const StoreTable (&tables)[N]) {
    return table_set(std::span<const StoreTable>(tables, N));
}
// Every table: what the restore of a backup reports.
TableSet all_tables();
}  // namespace db

}  // namespace rure::storage
