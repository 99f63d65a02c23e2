// A companion on a temporary suite container: the app folder "companion", the shared folder
// "remote", a settable clock and monotonic clock, and an in-memory credential store.
#pragma once

#include <fstream>

#include <gtest/gtest.h>

#include <rerud/remote/companion/companion.hpp>

#include "support/credentials.hpp"
#include "support/temp_dir.hpp"

namespace rerud::remote::testing_support {

class CompanionFixture : public ::testing::Test {
protected:
    std::shared_ptr<MemoryCredentials> creds = std::make_shared<MemoryCredentials>();
    TempDir dir;
    std::int64_t now = 1'700'000'000;
    std::chrono::steady_clock::time_point mono{};
    int notified = 0;

    std::filesystem::path shared() const { return dir.path() / "container" / "remote"; }
    std::filesystem::path app_folder(companion::RemoteApp app = companion::RemoteApp::Rure) const {
        return dir.path() / std::string(companion::app_name(app)) / "companion";
    }

    base::expected<std::unique_ptr<companion::Companion>, std::string> open(
        companion::RemoteApp app = companion::RemoteApp::Rure, std::shared_ptr<MemoryCredentials> store = nullptr) {
        companion::CompanionOptions o;
        o.app_folder = app_folder(app);
        o.shared_folder = shared();
        o.app = app;
        o.desktop_name = "Dieser Rechner";
        o.credentials = store ? store : creds;
        o.clock = [this] { return now; };
        o.notify = [this] { ++notified; };
        o.monotonic = [this] { return mono; };
        return companion::Companion::open(std::move(o));
    }

    std::unique_ptr<companion::Companion> opened(companion::RemoteApp app = companion::RemoteApp::Rure,
                                                 std::shared_ptr<MemoryCredentials> store = nullptr) {
        auto c = open(app, std::move(store));
        if (!c) ADD_FAILURE() << c.error();
        return c ? std::move(*c) : nullptr;
    }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void put(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    static companion::SuitePairing offer(std::string id, std::int64_t created, companion::RemoteApp origin = companion::RemoteApp::Rure) {
        companion::SuitePairing p;
        p.id = std::move(id);
        p.created_at = created;
        p.expires_at = created + 600;
        p.origin_app = origin;
        return p;
    }
};

inline noise::SecretKey key_of(std::uint8_t seed) {
    std::array<std::uint8_t, 32> b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i);
    return noise::SecretKey(b);
}

}  // namespace rerud::remote::testing_support
