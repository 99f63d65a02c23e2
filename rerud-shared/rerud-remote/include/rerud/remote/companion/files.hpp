// The small files the suite apps exchange through the shared remote folder: each app's listener
// port ("apps/<app>.port") and public key ("apps/<app>.pub", base64url, 43 characters), and
// pairing keys sealed by one app for another ("sealed/<id>.<app>", taken up once by the
// recipient). Every file written there goes through write_atomic, so a reader in another suite
// app sees a file whole or not at all.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/uuid.hpp>

namespace rerud::remote::companion {

using PublicKeyBytes = std::array<std::uint8_t, 32>;

// Writes the bytes to a temporary file (mode 0600) beside the target and renames it over the
// target, then syncs the folder. The temporary name, ".{name}.{pid}.{counter}.{random}.tmp", is
// created exclusively, so two threads or processes writing one target never share it. A target
// without a file name fails with "bad path"; any other failure removes the temporary file and
// leaves the old target as it was.
base::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
base::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view text);

// Creates the shared remote folder, "apps" and "sealed" in it (in this order) and sets each to
// mode 0700, also when it existed. The first failure ends it with the system error's text.
base::expected<std::filesystem::path, std::string> ensure_folder(const std::filesystem::path& remote_folder);

// remote_folder / "apps" / "<app>.pub"
std::filesystem::path public_key_file(const std::filesystem::path& remote_folder, RemoteApp app);
// The port in decimal, without a line end.
base::expected<void, std::string> write_port_file(const std::filesystem::path& remote_folder, RemoteApp app,
                                                  std::uint16_t port);
// The app's published key; nothing when the file is missing, unreadable or not 43 characters of
// canonical base64url (white space around it is trimmed).
std::optional<PublicKeyBytes> read_public_key(const std::filesystem::path& remote_folder, RemoteApp app);
base::expected<void, std::string> write_public_key(const std::filesystem::path& remote_folder, RemoteApp app,
                                                   const PublicKeyBytes& key);

// remote_folder / "sealed" / "<id>.<app>" when the id is 1 to 64 hexadecimal digits.
std::optional<std::filesystem::path> sealed_path(const std::filesystem::path& remote_folder, std::string_view id,
                                                 RemoteApp app);
// Fails with "invalid pairing id" when the id has no sealed path.
base::expected<void, std::string> write_sealed(const std::filesystem::path& remote_folder, std::string_view id,
                                               RemoteApp recipient, std::span<const std::uint8_t> bytes);
// Reads and deletes the file; nothing when it cannot be read or deleted (a sealed key is taken
// up at most once, by the app that could delete it).
std::optional<std::vector<std::uint8_t>> take_sealed(const std::filesystem::path& remote_folder, std::string_view id,
                                                     RemoteApp recipient);
// The path exists and, following links, is a regular file.
bool has_sealed(const std::filesystem::path& remote_folder, std::string_view id, RemoteApp recipient);
// Deletes the id's sealed files of all three apps; errors are ignored.
void remove_sealed(const std::filesystem::path& remote_folder, std::string_view id);

// `start` plus the sizes of "<id>.part" in the staging folder for every id; a missing or
// unreadable file adds 0.
std::uint64_t staged_bytes(const std::filesystem::path& staging_folder, std::span<const Uuid> ids, std::uint64_t start);

}  // namespace rerud::remote::companion
