#include "rure/storage/frozen.hpp"

#include <map>

#include <rure/core/text.hpp>
#include <rure/storage/rows.hpp>

namespace rure::storage::frozen {

StoreResult<std::vector<EntryWithRelations>> load_relations(sql::Connection& conn, std::vector<TimeEntry> entries) {
    std::map<std::string, std::optional<Client>> clients;
    std::map<std::string, std::optional<Project>> projects;
    std::vector<EntryWithRelations> out;
    out.reserve(entries.size());
    for (TimeEntry& e : entries) {
        EntryWithRelations item;
        if (e.client_id) {
            std::string key = core::text::ascii_lower(*e.client_id);
            auto it = clients.find(key);
            if (it == clients.end()) {
                auto loaded = RERUD_TRY(rows::select_client(conn, *e.client_id));
                it = clients.emplace(std::move(key), std::move(loaded)).first;
            }
            item.client = it->second;
        }
        if (e.project_id) {
            std::string key = core::text::ascii_lower(*e.project_id);
            auto it = projects.find(key);
            if (it == projects.end()) {
                auto loaded = RERUD_TRY(rows::select_project(conn, *e.project_id));
                it = projects.emplace(std::move(key), std::move(loaded)).first;
            }
            item.project = it->second;
        }
        item.entry = std::move(e);
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace rure::storage::frozen
