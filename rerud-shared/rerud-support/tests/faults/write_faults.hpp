// Real write failures for the tests of any library that writes the user's files (link the CMake
// target rerud-support-test-faults and include "write_faults.hpp"):
//
// - `FailingCalls`: the test program's own write, fsync, fdatasync and rename stand in front of
//   the C library's. While a `FailingCalls` lives, those calls on files below its folder fail
//   with the given error once the given number of them has passed; every other call goes
//   through unchanged. SQLite and the C++ library reach these calls too.
// - `SmallDisk`: a small tmpfs of the test's own, mounted on a fresh folder and unmounted at
//   its end, that can be filled up to leave only a few bytes free (a real ENOSPC). Mounting
//   needs the right to mount; a test without it says so and skips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace rerud::support::testing {

// The calls that can be made to fail. `fsync` covers fsync and fdatasync on files; `fsync_dir`
// the same calls on folders.
enum class FailingCall : std::uint8_t { write, fsync, fsync_dir, rename };

class FailingCalls {
public:
    // Calls of `call` on paths at or below `folder` fail with `error` after `pass` of them went
    // through. A rename counts when either of its paths is there.
    FailingCalls(FailingCall call, const std::filesystem::path& folder, int error, int pass = 0);
    ~FailingCalls();
    FailingCalls(const FailingCalls&) = delete;
    FailingCalls& operator=(const FailingCalls&) = delete;

    // How many calls were refused so far.
    int refused() const;

private:
    int slot_;
};

class SmallDisk {
public:
    // Mounts a tmpfs of `bytes` on a fresh folder below the system's temporary folder; nothing
    // when the system refuses (no right to mount).
    static std::optional<SmallDisk> mount(std::uint64_t bytes);
    SmallDisk(SmallDisk&& other) noexcept;
    SmallDisk& operator=(SmallDisk&&) = delete;
    ~SmallDisk();

    const std::filesystem::path& path() const { return root_; }
    // The bytes still free.
    std::uint64_t free_bytes() const;
    // Fills the disk with a ballast file until at most `left` bytes are free.
    void fill(std::uint64_t left = 0);
    // Removes the ballast: the space is back.
    void release();

private:
    explicit SmallDisk(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

// The hidden temporary files (".….tmp") and other names starting with "." in `folder`.
std::size_t hidden_files_in(const std::filesystem::path& folder);

}  // namespace rerud::support::testing
