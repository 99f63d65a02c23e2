// The factories of the error classes: a kind and at most a few details each, kept in private
// members. `error_of` makes the value from a default one, setting each member named in turn:
//
//     return base::error_of(&AiError::kind_, Kind::ApiError, &AiError::text_, std::move(text));
//
// The factory names the members, so it needs no friendship: the access is checked where the
// member pointers are taken.
#pragma once

#include <utility>

namespace rerud::base {

namespace detail {

template <class Error>
void set_members(Error&) {}

template <class Error, class Member, class Value, class... Rest>
void set_members(Error& error, Member Error::*member, Value&& value, Rest&&... rest) {
    error.*member = std::forward<Value>(value);
    set_members(error, std::forward<Rest>(rest)...);
}

}  // namespace detail

template <class Error, class Kind, class... MembersAndValues>
Error error_of(Kind Error::*kind_member, Kind kind, MembersAndValues&&... members_and_values) {
    Error error;
    error.*kind_member = kind;
    detail::set_members(error, std::forward<MembersAndValues>(members_and_values)...);
    return error;
}

}  // namespace rerud::base
