// Thread names as the system keeps them: cut to fifteen bytes, never inside a character, and
// set on the thread even when the name asked for is longer.
#include <pthread.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "rerud/base/thread_name.hpp"

namespace {

TEST(ThreadNames, LongNamesAreCutToFifteenBytesWithoutSplittingACharacter) {
    const struct {
        std::string_view name;
        std::string_view expected;
    } cases[] = {
        {"rure-publish", "rure-publish"},
        {"rure-quit-watchdog", "rure-quit-watch"},
        {"exactly-15-byte", "exactly-15-byte"},
        // "ü" would take bytes 15 and 16: it is left out whole.
        {"rure-abcdefghi\xC3\xBC-x", "rure-abcdefghi"},
        {"rure-abcdefgh\xC3\xBC-x", "rure-abcdefgh\xC3\xBC"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rerud::base::system_thread_name(c.name), c.expected) << c.name;
    }
}

// Handed whole, a name of more than fifteen bytes is refused and the thread keeps the name
// of the program.
TEST(ThreadNames, AThreadNamedLongerThanTheSystemKeepsCarriesTheCutName) {
    for (const std::string_view name : {std::string_view("rure-rerud-uplift"), std::string_view("rerud-wake")}) {
        std::string seen;
        bool named = false;
        std::thread([&] {
            named = rerud::base::name_current_thread(name).has_value();
            char buffer[32] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            seen = buffer;
        }).join();
        EXPECT_TRUE(named) << name;
        EXPECT_EQ(seen, rerud::base::system_thread_name(name)) << name;
    }
}

}  // namespace
