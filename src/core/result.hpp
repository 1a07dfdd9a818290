/*
 * Carries success or failure through return values. A function returns either a plain value or
 * fail(error), and both convert implicitly into its Result; the caller tests ok() before it reads
 * value() or error(). The general template keeps both cases in one variant, while the void
 * specialisation needs only an optional error.
 */
#pragma once
// Result<T, E>: a value or an error, the return type of every fallible operation.
// A small stand-in for std::expected (C++23), which this toolchain lacks in C++20 mode.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace mirvak {

template <class E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

// Wraps an error so that it converts into any Result<T, E>.
template <class E>
Unexpected<std::decay_t<E>> fail(E&& error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// Declared only, so that it can be the default error type here; code that uses Result<T> with that
// default needs the full definition.
struct AppError;

template <class T, class E = AppError>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // Building by index rather than by type keeps the two cases apart even when T and E are the
    // same, as in Result<std::string, std::string>.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G>>>
    Result(Unexpected<G> error)  // NOLINT
        : state_(std::in_place_index<1>, E(std::move(error).error())) {}

    bool ok() const { return state_.index() == 0; }
    // Tells success from failure, not the value: a Result<bool> that holds false still converts to
    // true.
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    // Moves the value out but leaves the state at index 0, so ok() stays true over a moved-from
    // value.
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    E& error() & {
        assert(!ok());
        return std::get<1>(state_);
    }
    const E& error() const& {
        assert(!ok());
        return std::get<1>(state_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(state_));
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // A default-constructed result has no error and so means success.
    Result() = default;
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G>>>
    Result(Unexpected<G> error)  // NOLINT
        : error_(E(std::move(error).error())) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    E& error() & {
        assert(!ok());
        return *error_;
    }
    const E& error() const& {
        assert(!ok());
        return *error_;
    }
    E&& error() && {
        assert(!ok());
        return std::move(*error_);
    }

private:
    std::optional<E> error_;
};

}  // namespace mirvak
