// libFuzzer target: one received message frame.
#include <cstddef>
#include <cstdint>

#include <rerud/remote/wire.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto frame = rerud::remote::wire::decode_frame({data, size});
    if (frame) {
        // What decodes encodes again and decodes to the same message.
        auto again = rerud::remote::wire::decode_frame(rerud::remote::wire::encode_frame(frame->msg, frame->body));
        if (!again || !(again->msg == frame->msg) || again->body != frame->body) __builtin_trap();
    }
    return 0;
}
