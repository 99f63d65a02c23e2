// The store file "rure.sqlite" of a test, opened in a temporary folder of the test's own before
// each test, for the tests of every library above the store: link
// rure-storage-test-support, include "store_folder.hpp" and derive the fixture from
// StoreFolderTest. The store's calendar is UTC unless the fixture names another zone.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include <date/tz.h>
#include <gtest/gtest.h>

#include <rure/storage/store.hpp>

#include "temp_dir.hpp"

namespace rure::storage::testing {

class StoreFolderTest : public ::testing::Test {
protected:
    // The zone of the store's calendar (none: UTC).
    virtual const date::time_zone* zone() const { return nullptr; }

    // A fixture that fills the store calls this first under ASSERT_NO_FATAL_FAILURE, so that it
    // stops where the store did not open.
    void SetUp() override {
        auto opened = Store::open(store_path(), zone());
        ASSERT_TRUE(opened) << opened.error().text();
        store_.emplace(std::move(opened->store));
    }

    std::filesystem::path store_path() const { return dir_ / "rure.sqlite"; }

private:
    ::rerud::support::testing::TempDir folder_{"rure-storage-test"};

protected:
    const std::filesystem::path dir_ = folder_.path();  // the test's folder, the store file in it
    std::optional<Store> store_;  // closed before the folder goes
};

}  // namespace rure::storage::testing
