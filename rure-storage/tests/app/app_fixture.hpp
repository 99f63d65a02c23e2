// A store file in a temporary folder for the catalog, day-review and app-local tests.
#pragma once

#include <gtest/gtest.h>

#include <rure/core/text.hpp>
#include <rure/storage/store.hpp>

#include "../store_test_support.hpp"

namespace rure::storage::testing {

class AppStoreTest : public StoreFolderTest {
protected:
    const date::time_zone* zone() const override { return berlin(); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreFolderTest::SetUp());
        store_->subscribe(make_listener([this](const StoreChange& change) { changes_.push_back(change); }));
    }

    Store& store() { return *store_; }
    fs::path db_path() const { return store_path(); }
    std::string cli(const std::string& sql) { return sqlite3_cli(db_path(), sql); }

    template <class T>
    static T ok(StoreResult<T> r) {
        EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().text());
        if (!r) throw std::runtime_error(r.error().text());
        return std::move(r).value();
    }
    static void ok(StoreResult<void> r) {
        EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().text());
        if (!r) throw std::runtime_error(r.error().text());
    }
    template <class T>
    static std::string err(const StoreResult<T>& r) {
        EXPECT_FALSE(r.has_value());
        return r ? std::string("(succeeded)") : r.error().text();
    }

    std::vector<StoreChange> changes_;
};

}  // namespace rure::storage::testing
