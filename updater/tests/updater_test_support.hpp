// Shared pieces of the updater's tests: a private temporary folder, files, and the Debian
// `minisign` program as the independent signer and verifier.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "https_peer.hpp"
#include "temp_dir.hpp"
#include "rure/updater/signature.hpp"

namespace rure::updater::testing {

using ::rerud::support::testing::have_program;
using ::rerud::support::testing::shell;

inline std::string shell_quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

using TempFolder = ::rerud::support::testing::TempDir;

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string to_base64(const std::string& text) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A minisign key pair made with `minisign -G -W` (no password) in its own folder.
class MinisignKey {
public:
    explicit MinisignKey(const std::filesystem::path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        ok_ = shell("minisign -G -W -p " + shell_quoted(pub()) + " -s " + shell_quoted(sec()) + " >/dev/null 2>&1 </dev/null") == 0;
    }
    bool ok() const { return ok_; }
    std::filesystem::path pub() const { return folder_ / "key.pub"; }
    std::filesystem::path sec() const { return folder_ / "key.sec"; }
    // The updater configuration's form: base64 of the whole public key file.
    std::string pubkey_text() const { return to_base64(read_file(pub())); }

    // Signs `file` (legacy when asked) with the trusted comment; the signature file's text.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
        const auto sig = std::filesystem::path(file.string() + ".minisig");
        std::filesystem::remove(sig);
        const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quoted(sec()) + " -m " +
                                shell_quoted(file) + " -x " + shell_quoted(sig) + " -t " + shell_quoted(trusted_comment) +
                                " >/dev/null 2>&1 </dev/null";
        if (shell(cmd) != 0) return {};
        return read_file(sig);
    }

    // What `minisign -V` says of the file and a signature file's text.
    bool peer_verifies(const std::filesystem::path& file, const std::string& signature_file_text) const {
        const auto sig = std::filesystem::path(file.string() + ".check.minisig");
        write_file(sig, signature_file_text);
        return shell("minisign -V -q -p " + shell_quoted(pub()) + " -m " + shell_quoted(file) + " -x " + shell_quoted(sig) +
                     " >/dev/null 2>&1 </dev/null") == 0;
    }

private:
    std::filesystem::path folder_;
    bool ok_ = false;
};

}  // namespace rure::updater::testing
