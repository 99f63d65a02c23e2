// A record of the tests, shaped like the snapshot's records: a required unsigned revision,
// an optional text, a timestamp, a list of nested records, two defaulted fields standing
// before a required flag, and a map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc::testing {

struct Item {
    std::string name;
    std::optional<std::int64_t> count;
    bool operator==(const Item&) const = default;
};

struct Probe {
    std::uint64_t revision = 0;
    std::optional<std::string> last_error;
    core::time::UtcDateTime now;
    std::vector<Item> items;
    std::int32_t small = 7;
    std::uint8_t tiny = 3;
    bool flag = false;
    std::map<std::string, std::string> names;
    bool operator==(const Probe&) const = default;
};

}  // namespace rure::app::ipc::testing

namespace rure::core::record {

template <>
struct Describe<app::ipc::testing::Item> {
    using R = app::ipc::testing::Item;
    static constexpr auto value = record<R>("Item", field("name", &R::name), field("count", &R::count));
};

template <>
struct Describe<app::ipc::testing::Probe> {
    using R = app::ipc::testing::Probe;
    static constexpr auto value =
        record<R>("Probe", field("revision", &R::revision), field("lastError", &R::last_error), field("now", &R::now),
                  field("items", &R::items), defaulted("small", &R::small), defaulted("tiny", &R::tiny),
                  field("flag", &R::flag), field("names", &R::names));
};

}  // namespace rure::core::record
