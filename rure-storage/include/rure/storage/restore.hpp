// Journal switches used when a restored database file is swapped in.
#pragma once

#include <string>

#include <rure/storage/sqlite.hpp>

namespace rure::storage::restore {

// "PRAGMA journal_mode = DELETE"; the journal mode SQLite reports.
sql::Result<std::string> set_delete_journal(sql::Connection& conn);
sql::Result<std::string> set_delete_journal_live(sql::Connection& conn);

}  // namespace rure::storage::restore
