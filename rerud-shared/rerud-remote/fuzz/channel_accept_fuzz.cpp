// libFuzzer target: the set-up of the secure channel and the messages after it. The first
// input byte picks the shape: the input as raw link bytes; a hello with a matching hint whose
// handshake message is the input; or a proper handshake after which the input, cut into
// pieces by two-byte lengths, arrives as properly encrypted message frames.
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <rerud/remote/channel.hpp>

#include "support/phone.hpp"

namespace {

using rerud::remote::noise::SecretKey;
using rerud::remote::testing_support::Phone;
using Bytes = std::vector<std::uint8_t>;

rerud::remote::Task<int> desktop(rerud::remote::TcpStream stream, const std::vector<SecretKey>& keys) {
    auto accepted = co_await rerud::remote::Channel::accept(std::move(stream), keys, std::chrono::milliseconds(500));
    if (!accepted) co_return 0;
    int messages = 0;
    for (;;) {
        auto frame = co_await accepted->channel.recv_within(std::chrono::milliseconds(500));
        if (!frame) co_return messages;
        ++messages;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static rerud::remote::IoLoop loop;
    static const std::vector<SecretKey> keys{SecretKey(Bytes(32, 1)), SecretKey(Bytes(32, 2))};
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 3;
    const Bytes rest(data + 1, data + size);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    std::thread peer([&, fd = fds[1]] {
        Phone phone(fd);
        if (mode == 0) {
            phone.write_all(rest.data(), rest.size());
        } else if (mode == 1) {
            Bytes hello = phone.hello(keys[1]);
            hello.resize(36);
            hello.insert(hello.end(), rest.begin(), rest.end());
            phone.send_raw_frame(hello);
        } else if (phone.connect(keys[1])) {
            for (std::size_t at = 0; at + 2 <= rest.size();) {
                const std::size_t n = std::min<std::size_t>((rest[at] << 8) | rest[at + 1], rest.size() - at - 2);
                Bytes ciphertext;
                if (!phone.sender().encrypt_with_ad({}, Bytes(rest.begin() + at + 2, rest.begin() + at + 2 + n), ciphertext)) break;
                if (!phone.send_raw_frame(ciphertext)) break;
                at += 2 + n;
            }
        }
        ::shutdown(fd, SHUT_WR);
        phone.read_to_end();
    });
    loop.run_until_complete(desktop(rerud::remote::TcpStream(loop, fds[0]), keys));
    peer.join();
    return 0;
}
