// Moving the webhook secrets of an older macOS store into the credential store.
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/services/backup_data.hpp>

namespace rure::app::services::data {
namespace {

using storage::backup::macos::LegacyWebhookSecret;
using ::testing::ElementsAre;

// Secrets in memory; ids listed in `broken_reads` / `broken_writes` fail.
class ScriptedSecrets final : public webhooks::WebhookSecretStore {
public:
    Result<std::optional<std::string>> get(std::string_view id) override {
        if (broken_reads.contains(std::string(id))) return rerud::base::unexpected(std::string("read refused"));
        const auto found = values.find(std::string(id));
        if (found == values.end()) return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    Result<void> set(std::string_view id, std::string_view secret) override {
        if (broken_writes.contains(std::string(id))) return rerud::base::unexpected(std::string("write refused"));
        values[std::string(id)] = std::string(secret);
        return {};
    }
    Result<void> remove(std::string_view id) override {
        values.erase(std::string(id));
        return {};
    }
    std::map<std::string, std::string> values;
    std::set<std::string> broken_reads, broken_writes;
};

TEST(LegacyWebhookSecrets, AreStoredUnlessKeptAndEveryFailureIsNamed) {
    ScriptedSecrets secrets;
    secrets.values["kept"] = "already there";
    secrets.broken_reads = {"unreadable"};
    secrets.broken_writes = {"unwritable"};
    const std::vector<LegacyWebhookSecret> pairs = {
        {"new-1", "s1"}, {"kept", "from the backup"}, {"", "no id"},         {"no-secret", ""},
        {"unreadable", "s2"}, {"unwritable", "s3"},   {"new-2", "s4"},
    };
    rerud::base::log::Capture log;

    const auto outcome = store_legacy_webhook_secrets(&secrets, pairs);
    EXPECT_EQ(outcome.stored, 2u);
    EXPECT_EQ(outcome.kept, 1u);
    EXPECT_THAT(outcome.failed_ids, ElementsAre("unreadable", "unwritable"));
    EXPECT_EQ(secrets.values, (std::map<std::string, std::string>{
                                  {"kept", "already there"}, {"new-1", "s1"}, {"new-2", "s4"}}));
    EXPECT_THAT(log.lines(), ElementsAre("warning rure_app::services::data: legacy webhook secret of unreadable not "
                                         "stored: read refused",
                                         "warning rure_app::services::data: legacy webhook secret of unwritable not "
                                         "stored: write refused"));
}

TEST(LegacyWebhookSecrets, WithoutASecretStoreEveryIdIsReported) {
    const auto outcome = store_legacy_webhook_secrets(nullptr, {{"w-1", "s1"}, {"w-2", "s2"}, {"", "s3"}});
    EXPECT_EQ(outcome.stored, 0u);
    EXPECT_EQ(outcome.kept, 0u);
    EXPECT_THAT(outcome.failed_ids, ElementsAre("w-1", "w-2"));
}

}  // namespace
}  // namespace rure::app::services::data
