// A part of the snapshot kept between builds together with its JSON text: a build whose
// inputs left the part as it was splices the text into the event instead of encoding the
// part again. Made once, then shared and never changed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <rure/app/ipc/writer.hpp>

namespace rure::app::snapshot {

template <class T>
struct Encoded {
    T value;
    std::string text;  // ipc::to_json_text(value)
};

template <class T>
using EncodedPtr = std::shared_ptr<const Encoded<T>>;

template <class T>
EncodedPtr<T> encode_part(T value) {
    auto part = std::make_shared<Encoded<T>>();
    part->text = ipc::to_json_text(value);
    part->value = std::move(value);
    return part;
}

// The part last made, kept while the generation it was made for stays (a generation names one
// content of what the part is made of). Safe to share between builds.
template <class T, class Generation = std::uint64_t>
class KeptPart {
public:
    template <class Make>
    EncodedPtr<T> get(const Generation& generation, Make&& make) {
        const std::lock_guard lock(mutex_);
        if (!part_ || generation_ != generation) {
            part_ = encode_part<T>(make());
            generation_ = generation;
        }
        return part_;
    }

private:
    std::mutex mutex_;
    Generation generation_{};
    EncodedPtr<T> part_;
};

}  // namespace rure::app::snapshot
