// A small result type shaped like std::expected (C++23), for C++20.
// Errors cross library boundaries as values of this type, never as exceptions.
#pragma once

#include <cassert>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace rerud::base {

template <class E>
class unexpected {
public:
    constexpr explicit unexpected(const E& e) : error_(e) {}
    constexpr explicit unexpected(E&& e) : error_(std::move(e)) {}
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};
template <class E>
unexpected(E) -> unexpected<E>;

namespace detail {
[[noreturn]] inline void bad_expected_access() { std::abort(); }

// True for the expected types (specialised below the class template).
template <class X>
inline constexpr bool is_expected = false;
}  // namespace detail

template <class T, class E>
class [[nodiscard]] expected {
public:
    using value_type = T;
    using error_type = E;

    constexpr expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    template <class U = T>
        requires(std::is_constructible_v<T, U&&> && !detail::is_expected<std::remove_cvref_t<U>> &&
                 !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>)
    constexpr expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    // From an expected of another value or error type that converts to these (as std::expected).
    template <class U, class G>
        requires(!std::is_same_v<expected<U, G>, expected> && std::is_constructible_v<T, U&&> &&
                 std::is_constructible_v<E, G&&>)
    constexpr expected(expected<U, G>&& other)
        : v_(other.has_value() ? std::variant<T, E>(std::in_place_index<0>, std::move(other).value())
                               : std::variant<T, E>(std::in_place_index<1>, std::move(other).error())) {}
    template <class U, class G>
        requires(!std::is_same_v<expected<U, G>, expected> && std::is_constructible_v<T, const U&> &&
                 std::is_constructible_v<E, const G&>)
    constexpr expected(const expected<U, G>& other)
        : v_(other.has_value() ? std::variant<T, E>(std::in_place_index<0>, other.value())
                               : std::variant<T, E>(std::in_place_index<1>, other.error())) {}
    template <class G>
    constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
    template <class... Args>
    constexpr explicit expected(std::in_place_t, Args&&... args)
        : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}

    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& value() & { check(); return std::get<0>(v_); }
    constexpr const T& value() const& { check(); return std::get<0>(v_); }
    constexpr T&& value() && { check(); return std::get<0>(std::move(v_)); }
    constexpr T& operator*() & { return value(); }
    constexpr const T& operator*() const& { return value(); }
    constexpr T&& operator*() && { return std::move(*this).value(); }
    constexpr T* operator->() { return &value(); }
    constexpr const T* operator->() const { return &value(); }

    constexpr E& error() & { check_error(); return std::get<1>(v_); }
    constexpr const E& error() const& { check_error(); return std::get<1>(v_); }
    constexpr E&& error() && { check_error(); return std::get<1>(std::move(v_)); }

    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    constexpr T value_or(U&& fallback) && {
        return has_value() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(fallback));
    }

    // f(T) -> expected<U, E>
    template <class F>
    constexpr auto and_then(F&& f) const& {
        using R = std::invoke_result_t<F, const T&>;
        if (has_value()) return std::forward<F>(f)(std::get<0>(v_));
        return R(unexpected<E>(std::get<1>(v_)));
    }
    // f(T) -> U
    template <class F>
    constexpr auto transform(F&& f) const& {
        using U = std::remove_cvref_t<std::invoke_result_t<F, const T&>>;
        if (has_value()) return expected<U, E>(std::forward<F>(f)(std::get<0>(v_)));
        return expected<U, E>(unexpected<E>(std::get<1>(v_)));
    }
    // f(E) -> G
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
        if (has_value()) return expected<T, G>(std::get<0>(v_));
        return expected<T, G>(unexpected<G>(std::forward<F>(f)(std::get<1>(v_))));
    }

private:
    constexpr void check() const { if (!has_value()) detail::bad_expected_access(); }
    constexpr void check_error() const { if (has_value()) detail::bad_expected_access(); }
    std::variant<T, E> v_;
};

namespace detail {
template <class T, class E>
inline constexpr bool is_expected<expected<T, E>> = true;
}  // namespace detail

// expected<void, E>: success carries no value.
template <class E>
class [[nodiscard]] expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr expected() noexcept = default;
    // From an expected<void, G> whose error converts to this one's (as std::expected).
    template <class G>
        requires(!std::is_same_v<G, E> && std::is_constructible_v<E, G&&>)
    constexpr expected(expected<void, G>&& other) : ok_(other.has_value()) {
        if (!ok_) error_ = E(std::move(other).error());
    }
    template <class G>
        requires(!std::is_same_v<G, E> && std::is_constructible_v<E, const G&>)
    constexpr expected(const expected<void, G>& other) : ok_(other.has_value()) {
        if (!ok_) error_ = E(other.error());
    }
    template <class G>
    constexpr expected(const unexpected<G>& u) : error_(u.error()), ok_(false) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : error_(std::move(u).error()), ok_(false) {}

    constexpr bool has_value() const noexcept { return ok_; }
    constexpr explicit operator bool() const noexcept { return ok_; }
    constexpr void value() const { if (!ok_) detail::bad_expected_access(); }
    constexpr const E& error() const& { if (ok_) detail::bad_expected_access(); return error_; }
    constexpr E& error() & { if (ok_) detail::bad_expected_access(); return error_; }
    constexpr E&& error() && { if (ok_) detail::bad_expected_access(); return std::move(error_); }

    template <class F>
    constexpr auto and_then(F&& f) const& {
        using R = std::invoke_result_t<F>;
        if (ok_) return std::forward<F>(f)();
        return R(unexpected<E>(error_));
    }
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
        if (ok_) return expected<void, G>();
        return expected<void, G>(unexpected<G>(std::forward<F>(f)(error_)));
    }

private:
    E error_{};
    bool ok_ = true;
};

}  // namespace rerud::base

// Propagates the error of an expected-valued expression out of the calling function:
//   auto v = RERUD_TRY(parse(x));
#define RERUD_TRY(expr)                                                        \
    __extension__({                                                                         \
        auto&& rerud_try_result_ = (expr);                                     \
        if (!rerud_try_result_.has_value())                                    \
            return ::rerud::base::unexpected(std::move(rerud_try_result_).error()); \
        std::move(rerud_try_result_).value();                                  \
    })
