// Fixture of the write tests: a store file in a temporary folder with two clients, their
// projects and a listener that records every change notification.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rure/storage/rows.hpp>
#include <rure/storage/store.hpp>

#include "store_test_support.hpp"

namespace rure::storage::testing {

// "Now" of the write tests.
inline const UtcDateTime kNow = at(2025, 5, 6, 12, 0, 0);

class WriteTest : public StoreFolderTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreFolderTest::SetUp());
        exec(store(),
             "INSERT INTO client (id, name, is_active, kg_org_id) VALUES ('C1', 'Acme', 1, NULL), ('c2', 'Beta', 1, NULL),"
             " ('RURE-INTERNAL', 'Intern', 1, NULL), ('c-old', 'Old', 0, NULL);"
             "INSERT INTO project (id, client_id, name, billable_default, is_active, kg_engagement_id) VALUES"
             " ('P1', 'C1', 'Site', 1, 1, 'eng-1'), ('p-nb', 'C1', 'Support', 0, 1, NULL), ('p2', 'c2', 'App', 1, 1, NULL),"
             " ('RURE-INTERNAL-GENERAL', 'RURE-INTERNAL', 'General', 1, 1, NULL),"
             " ('p-arch', 'C1', 'Archived', 1, 0, NULL), ('p-old', 'c-old', 'OldSite', 1, 1, NULL),"
             " ('p-orphan', NULL, 'Loose', 1, 1, NULL);");
        store_->subscribe(make_listener([this](const StoreChange& c) { changes_.push_back(c); }));
    }

    const Store& store() const { return *store_; }

    // An entry row written directly (outside the write frame).
    void put(const std::string& id, const std::string& project, const std::string& client, UtcDateTime start,
             std::optional<UtcDateTime> end, bool running = false, const std::string& invoice = "") {
        TimeEntry e;
        e.id = id;
        if (!client.empty()) e.client_id = client;
        if (!project.empty()) e.project_id = project;
        e.entry_description = "work " + id;
        e.start_time = start;
        e.end_time = end;
        e.is_running = running;
        if (!invoice.empty()) e.kg_invoice_ref = invoice;
        e.created_at = start;
        e.updated_at = start;
        auto held = store().lock();
        auto r = rows::upsert_entry(*held, e);
        ASSERT_TRUE(r) << r.error().text();
    }

    TimeEntry entry(const std::string& id) const {
        auto held = store().lock();
        auto e = rows::select_entry(*held, id);
        EXPECT_TRUE(e && *e) << "no entry " << id;
        return e && *e ? **e : TimeEntry{};
    }
    bool exists(const std::string& id) const {
        auto held = store().lock();
        auto e = rows::select_entry(*held, id);
        return e && e->has_value();
    }
    std::int64_t count(const std::string& sql) const {
        auto held = store().lock();
        auto n = rows::query_i64(*held, sql, {});
        EXPECT_TRUE(n) << sql;
        return n ? *n : -1;
    }

    std::vector<StoreChange> changes_;
};

inline std::vector<WebhookEvent::Value> events(const std::vector<WebhookTrigger>& triggers) {
    std::vector<WebhookEvent::Value> out;
    for (const auto& t : triggers) out.push_back(t.event.value());
    return out;
}

inline const EntryWithRelations& entry_of(const WebhookTrigger& t) { return std::get<EntryWithRelations>(t.payload); }

}  // namespace rure::storage::testing
