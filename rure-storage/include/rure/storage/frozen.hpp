// Loading the client and project of a batch of entries, each distinct one once.
#pragma once

#include <vector>

#include <rure/storage/error.hpp>
#include <rure/storage/records.hpp>
#include <rure/storage/sqlite.hpp>

namespace rure::storage::frozen {

// The entries with their clients and projects, same order and length. Ids that differ only
// in ASCII letter case share one lookup; a missing row is looked up once and stays absent.
StoreResult<std::vector<EntryWithRelations>> load_relations(sql::Connection& conn, std::vector<TimeEntry> entries);

}  // namespace rure::storage::frozen
