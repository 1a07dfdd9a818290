#pragma once
// AppError: the one error type of the native commands and the VPN control.
// Six variants carry a text, four wrap a lower layer's error (their cause),
// and Other carries a text shown without a prefix.
//
// What the platform layer returns, by rule:
// - IoError from a call that fails with a system error number (files, processes,
//   the registry): callers keep the number and wrap it in AppError::io when a
//   command answers with it;
// - a plain text where the caller only logs it or shows it as it is (the job,
//   an echo, HTTPS, signatures, data protection);
// - AppError only where a command hands the error on unchanged and its kind is
//   part of the answer (known folders, install folder, shortcut).

#include <cerrno>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/result.hpp"

namespace mirvak {

// A lower layer's error as an AppError wraps it: a display text and a debug form.
class ErrorCause {
public:
    virtual ~ErrorCause() = default;
    virtual std::string display() const = 0;
    virtual std::string debug() const = 0;
};

// An input/output error, with the system's error number when there is one.
class IoError final : public ErrorCause {
public:
    // The operating system's error number (errno on Linux, a Windows error code on
    // Windows) with the system's own description.
    static IoError from_os(int code);
    // A C library error number (errno) with the C library's own description; the
    // same as from_os where errno is the system's own number.
    static IoError from_c_library(int code);
    static IoError from_errno() { return from_c_library(errno); }
    // Keeps the kind of number the code carries: C library numbers as such,
    // system error codes as such.
    static IoError from_error_code(const std::error_code& code);
    // An error without a system number.
    static IoError other(std::string message);

    std::optional<int> os_code() const { return code_; }
    const std::string& message() const { return message_; }
    // "<description> (os error <n>)", or the bare message without a number.
    std::string display() const override;
    std::string debug() const override;

private:
    IoError(std::optional<int> code, std::string message)
        : code_(code), message_(std::move(message)) {}
    std::optional<int> code_;
    std::string message_;
};

// An error of the HTTPS client.
class HttpError final : public ErrorCause {
public:
    explicit HttpError(std::string message) : message_(std::move(message)) {}
    std::string display() const override { return message_; }
    std::string debug() const override;

private:
    std::string message_;
};

// An error of the JSON reader or writer.
class JsonError final : public ErrorCause {
public:
    explicit JsonError(std::string message) : message_(std::move(message)) {}
    std::string display() const override { return message_; }
    std::string debug() const override;

private:
    std::string message_;
};

// An error of the desktop application shell.
class ShellError final : public ErrorCause {
public:
    explicit ShellError(std::string message) : message_(std::move(message)) {}
    std::string display() const override { return message_; }
    std::string debug() const override;

private:
    std::string message_;
};

struct AppError {
    enum class Kind {
        Vpn,
        Updater,
        Process,
        Network,
        Platform,
        Config,
        Io,
        Http,
        Json,
        Shell,
        Other
    };

    static AppError vpn(std::string text) { return {Kind::Vpn, std::move(text)}; }
    static AppError updater(std::string text) { return {Kind::Updater, std::move(text)}; }
    static AppError process(std::string text) { return {Kind::Process, std::move(text)}; }
    static AppError network(std::string text) { return {Kind::Network, std::move(text)}; }
    static AppError platform(std::string text) { return {Kind::Platform, std::move(text)}; }
    static AppError config(std::string text) { return {Kind::Config, std::move(text)}; }
    static AppError other(std::string text) { return {Kind::Other, std::move(text)}; }
    static AppError io(IoError e) { return {Kind::Io, std::move(e)}; }
    static AppError http(HttpError e) { return {Kind::Http, std::move(e)}; }
    static AppError json(JsonError e) { return {Kind::Json, std::move(e)}; }
    static AppError shell(ShellError e) { return {Kind::Shell, std::move(e)}; }

    Kind kind() const { return kind_; }
    // The text payload of a text variant; empty for the wrapping ones.
    const std::string& text() const;
    // The wrapped error of Io, Http, Json and Shell; null for the text variants.
    const ErrorCause* cause() const;

    std::string display() const;
    std::string debug() const;
    std::string_view code() const;
    // The object a rejected page command carries: {"code", "message"}.
    nlohmann::json to_wire() const;

    static std::string_view variant_name(Kind kind);

    friend bool operator==(const AppError& a, const AppError& b) {
        return a.kind_ == b.kind_ && a.display() == b.display();
    }

private:
    using Payload = std::variant<std::string, IoError, HttpError, JsonError, ShellError>;
    AppError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

// A text in double quotes with escapes, as debug forms show texts.
std::string quoted_debug(std::string_view text);

}  // namespace mirvak
