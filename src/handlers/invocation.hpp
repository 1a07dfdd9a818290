#pragma once
// One page command as the shell hands it to the dispatcher, and the reading
// of its named arguments with the shell's own rejection texts.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "core/result.hpp"

namespace mirvak {

struct Invocation {
    std::string command;
    nlohmann::json args;  // the page's argument object
    std::string window_label;
    std::shared_ptr<AppHandle> app;
    // Each invocation is answered exactly once, by one of these; any thread may call them.
    // Answers keep their members' order, so that a value whose wire order is fixed keeps it.
    std::function<void(nlohmann::ordered_json)> resolve;
    std::function<void(nlohmann::ordered_json)> reject;
};

namespace detail {
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);
const nlohmann::json* find_arg(const Invocation& invocation, std::string_view key);
// Named arguments need an object; the text that says so for anything else.
std::optional<std::string> refuse_non_object(const Invocation& invocation);

// The value as T, or the text that refuses it for the command.
template <class T>
Result<T, std::string> convert_arg(const nlohmann::json& value, std::string_view key,
                                   std::string_view command) {
    try {
        return value.get<T>();
    } catch (const nlohmann::json::exception& e) {
        return fail(invalid_args(key, command, e.what()));
    }
}
}  // namespace detail

// A required argument; a missing key or a value of the wrong JSON type gives
// the text to reject the page's promise with.
template <class T>
Result<T, std::string> read_arg(const Invocation& invocation, std::string_view key) {
    if (auto refusal = detail::refuse_non_object(invocation)) {
        return fail(std::move(*refusal));
    }
    const nlohmann::json* value = detail::find_arg(invocation, key);
    if (value == nullptr) {
        return fail(detail::invalid_args(
            key, invocation.command,
            fmt::format("command {} missing required key {}", invocation.command, key)));
    }
    return detail::convert_arg<T>(*value, key, invocation.command);
}

// An optional argument: absent or null is "not given".
template <class T>
Result<std::optional<T>, std::string> read_optional_arg(const Invocation& invocation,
                                                        std::string_view key) {
    if (auto refusal = detail::refuse_non_object(invocation)) {
        return fail(std::move(*refusal));
    }
    const nlohmann::json* value = detail::find_arg(invocation, key);
    if (value == nullptr || value->is_null()) {
        return std::optional<T>();
    }
    auto converted = detail::convert_arg<T>(*value, key, invocation.command);
    if (!converted.ok()) {
        return fail(std::move(converted).error());
    }
    return std::optional<T>(std::move(converted).value());
}

// A value as the page receives it: through its order-keeping form where it has one.
template <class T>
nlohmann::ordered_json wire_value(T&& value) {
    if constexpr (std::is_constructible_v<nlohmann::ordered_json, T>) {
        return nlohmann::ordered_json(std::forward<T>(value));
    } else {
        return nlohmann::ordered_json(nlohmann::json(std::forward<T>(value)));
    }
}

// Answers the page: the value as JSON, or the error object.
template <class T>
void answer(Invocation& invocation, Result<T, AppError> result) {
    if (result.ok()) {
        if constexpr (std::is_void_v<T>) {
            invocation.resolve(nullptr);
        } else {
            invocation.resolve(wire_value(std::move(result).value()));
        }
    } else {
        invocation.reject(result.error().to_wire());
    }
}

}  // namespace mirvak
