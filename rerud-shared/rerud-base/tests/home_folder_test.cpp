// The user's home folder: HOME as it is when it names anything, else the account's entry.
#include <rerud/base/home_folder.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The account's home folder as the plain C library call gives it, to compare with.
std::optional<fs::path> entry_home() {
    const struct passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
    return fs::path(entry->pw_dir);
}

class SavedHome {
public:
    SavedHome() {
        if (const char* v = std::getenv("HOME")) saved_ = v;
    }
    ~SavedHome() { saved_ ? ::setenv("HOME", saved_->c_str(), 1) : ::unsetenv("HOME"); }
    SavedHome(const SavedHome&) = delete;
    SavedHome& operator=(const SavedHome&) = delete;

private:
    std::optional<std::string> saved_;
};

TEST(HomeFolder, TakesHomeAsItIsAndFallsBackToTheAccountEntryWhenItIsEmptyOrUnset) {
    const SavedHome saved;
    const struct {
        const char* home;  // nullptr: unset
        std::optional<fs::path> expected;
    } cases[] = {
        {"/home/ann", fs::path("/home/ann")},
        {"/home/a b/", fs::path("/home/a b/")},
        {"relative/home", fs::path("relative/home")},
        {"", entry_home()},
        {nullptr, entry_home()},
    };
    for (const auto& c : cases) {
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(rerud::base::home_folder(), c.expected) << (c.home ? c.home : "(unset)");
    }
}

TEST(AccountHome, IsTheEntrysFolderAndNothingForAnUnknownAccount) {
    EXPECT_EQ(rerud::base::account_home(::getuid()), entry_home());
    const uid_t unknown = 2147480000;
    if (::getpwuid(unknown) != nullptr) GTEST_SKIP() << "uid " << unknown << " has an entry here";
    EXPECT_EQ(rerud::base::account_home(unknown), std::nullopt);
}

}  // namespace
