// Libraries opened on first use: a present library's functions are callable through the table,
// a missing library or function is an error naming it with the loader's reason, and a table is
// filled once however many threads ask at once.
#include <rerud/base/shared_library.hpp>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using rerud::base::SharedLibrary;
using testing::HasSubstr;
using testing::StartsWith;

TEST(SharedLibrary, OpensAndBindsOrNamesWhatIsMissing) {
    struct Case {
        const char* soname;
        const char* symbol;
        std::string error_start;  // empty: the function is bound and callable
        std::string reason;       // part of the loader's own text in the error
    };
    const std::vector<Case> cases = {
        {"libc.so.6", "strlen", "", ""},
        {"librerud-absent.so.0", "strlen", "librerud-absent.so.0 not available (",
         "cannot open shared object file"},
        {"libc.so.6", "rerud_absent_function", "libc.so.6 lacks rerud_absent_function (",
         "undefined symbol: rerud_absent_function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.soname) + " " + c.symbol);
        decltype(&std::strlen) length = nullptr;
        const auto bound = SharedLibrary::open(c.soname).and_then(
            [&](const SharedLibrary& library) { return library.bind(length, c.symbol); });
        if (c.error_start.empty()) {
            ASSERT_TRUE(bound.has_value()) << bound.error();
            ASSERT_NE(length, nullptr);
            EXPECT_EQ(length("four"), 4U);
        } else {
            ASSERT_FALSE(bound.has_value());
            EXPECT_THAT(bound.error(), StartsWith(c.error_start));
            EXPECT_THAT(bound.error(), HasSubstr(c.reason));
            EXPECT_EQ(length, nullptr);
        }
    }
}

int shared_library_test_loads = 0;

struct SharedLibraryTestTable {
    decltype(&std::strlen) length = nullptr;
    static rerud::base::expected<SharedLibraryTestTable, std::string> load() {
        ++shared_library_test_loads;
        const auto library = RERUD_TRY(SharedLibrary::open("libc.so.6"));
        SharedLibraryTestTable table;
        RERUD_TRY(library.bind(table.length, "strlen"));
        return table;
    }
};

TEST(SharedLibrary, FillsATableOnceForAllThreads) {
    std::vector<const void*> seen(8, nullptr);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&seen, i] { seen[i] = &rerud::base::load_once<SharedLibraryTestTable>(); });
        }
    }
    const auto& table = rerud::base::load_once<SharedLibraryTestTable>();
    ASSERT_TRUE(table.has_value()) << table.error();
    EXPECT_EQ(table->length("abc"), 3U);
    EXPECT_EQ(shared_library_test_loads, 1);
    for (const void* address : seen) EXPECT_EQ(address, &table);
}

}  // namespace
