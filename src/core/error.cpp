/*
 * Turns error numbers and texts into the forms shown to users, written in debug output and sent to
 * the page. An IoError looks up its description when it is made, from the table that matches the
 * kind of number. An AppError holds either a text or a wrapped cause, and its display, debug and
 * wire forms are built from whichever is there. The kind alone selects the prefix, the code and
 * the variant name.
 */
#include "core/error.hpp"

#include <fmt/format.h>

#include <cstring>
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mirvak {

namespace {

#ifdef _WIN32
std::string system_message(int code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer itself, hence the cast of the pointer's address and the
    // LocalFree below. Inserts are ignored because no arguments are passed to fill placeholders in
    // the text.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        // The first call only measures the UTF-8 size, the second writes it. The length is passed
        // explicitly, so no terminating null is counted or written into the string.
        int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                       nullptr, nullptr);
        text.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size,
                            nullptr, nullptr);
        LocalFree(buffer);
        // The line break the system ends its texts with; the full stop is part of the text.
        while (!text.empty() &&
               (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
            text.pop_back();
        }
    }
    // Also reached when the system has no text for the number or the text was only blanks, so the
    // message is never empty.
    return text.empty() ? fmt::format("Unknown error {}", code) : text;
}

// Windows numbers and errno values overlap with different meanings: 13 is a permission error in
// errno but invalid data as a Windows code. C library numbers therefore need this separate lookup.
std::string c_library_message(int code) {
    const char* text = std::strerror(code);
    return text != nullptr && *text != '\0' ? std::string(text)
                                            : fmt::format("Unknown error {}", code);
}
#else
std::string system_message(int code) {
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : fmt::format("Unknown error {}", code);
}
#endif

}  // namespace

std::string quoted_debug(std::string_view text) {
    std::string out = "\"";
    // Read as unsigned, so that bytes from 0x80 up are not taken for control characters; UTF-8
    // sequences pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

IoError IoError::from_os(int code) {
    return IoError(code, system_message(code));
}

#ifdef _WIN32
IoError IoError::from_c_library(int code) {
    return IoError(code, c_library_message(code));
}
#else
// Here errno is the system's own numbering, so one lookup serves both.
IoError IoError::from_c_library(int code) {
    return from_os(code);
}
#endif

// The category decides which table explains the number; the value alone would be ambiguous on
// Windows. A code of another category keeps its number but takes its text from the category
// itself.
IoError IoError::from_error_code(const std::error_code& code) {
    if (code.category() == std::generic_category()) {
        return from_c_library(code.value());
    }
    if (code.category() == std::system_category()) {
        return from_os(code.value());
    }
    return IoError(code.value(), code.message());
}

IoError IoError::other(std::string message) {
    return IoError(std::nullopt, std::move(message));
}

// On Linux, from_os(2) gives "No such file or directory (os error 2)", while an error made by
// other() shows just its message.
std::string IoError::display() const {
    return code_ ? fmt::format("{} (os error {})", message_, *code_) : message_;
}

std::string IoError::debug() const {
    return code_ ? fmt::format("Os {{ code: {}, message: {} }}", *code_, quoted_debug(message_))
                 : fmt::format("Other {{ message: {} }}", quoted_debug(message_));
}

std::string HttpError::debug() const {
    return fmt::format("HttpError({})", quoted_debug(message_));
}
std::string JsonError::debug() const {
    return fmt::format("JsonError({})", quoted_debug(message_));
}
std::string ShellError::debug() const {
    return fmt::format("ShellError({})", quoted_debug(message_));
}

// Returns a reference, so the wrapping variants need an empty string that outlives the call; a
// static one serves them all.
const std::string& AppError::text() const {
    static const std::string empty;
    const auto* text = std::get_if<std::string>(&payload_);
    return text != nullptr ? *text : empty;
}

// Picks the cause by type, not by kind: each payload derived from ErrorCause converts to a base
// pointer, and the plain string gives null. The pointer leads into this object's own payload, so
// it must not be used after the AppError is gone or assigned to.
const ErrorCause* AppError::cause() const {
    return std::visit(
        [](const auto& payload) -> const ErrorCause* {
            if constexpr (std::is_base_of_v<ErrorCause, std::decay_t<decltype(payload)>>) {
                return &payload;
            } else {
                return nullptr;
            }
        },
        payload_);
}

std::string AppError::display() const {
    const ErrorCause* wrapped = cause();
    // Exactly one source applies, since a payload without a cause is a string. An updater error
    // with the text "no space" thus displays as "Updater: no space".
    const std::string inner = wrapped != nullptr ? wrapped->display() : text();
    switch (kind_) {
        case Kind::Vpn:
            return "VPN: " + inner;
        case Kind::Updater:
            return "Updater: " + inner;
        case Kind::Process:
            return "Process: " + inner;
        case Kind::Network:
            return "Network: " + inner;
        case Kind::Platform:
            return "Platform: " + inner;
        case Kind::Config:
            return "Config: " + inner;
        case Kind::Io:
            return "I/O: " + inner;
        case Kind::Http:
            return "HTTP: " + inner;
        case Kind::Json:
            return "JSON: " + inner;
        case Kind::Shell:
            return "Shell: " + inner;
        case Kind::Other:
            return inner;
    }
    // Follows a switch without a default, which lets compilers warn about a kind that was left
    // out; the return covers values outside the enumeration.
    return inner;
}

// A text payload is quoted here, whereas a cause brings its own debug form: Vpn("down") against
// Http(HttpError("timeout")).
std::string AppError::debug() const {
    const ErrorCause* wrapped = cause();
    return fmt::format("{}({})", variant_name(kind_),
                       wrapped != nullptr ? wrapped->debug() : quoted_debug(text()));
}

// These strings go out in the "code" field of to_wire(), so changing one changes what the page
// receives.
std::string_view AppError::code() const {
    switch (kind_) {
        case Kind::Vpn:
            return "vpn";
        case Kind::Updater:
            return "updater";
        case Kind::Process:
            return "process";
        case Kind::Network:
            return "network";
        case Kind::Platform:
            return "platform";
        case Kind::Config:
            return "config";
        case Kind::Io:
            return "io";
        case Kind::Http:
            return "http";
        case Kind::Json:
            return "json";
        case Kind::Shell:
            return "shell";
        case Kind::Other:
            return "other";
    }
    return "other";
}

// Static and driven by the kind alone, so a name can be had without an error object; debug() puts
// it before the payload.
std::string_view AppError::variant_name(Kind kind) {
    switch (kind) {
        case Kind::Vpn:
            return "Vpn";
        case Kind::Updater:
            return "Updater";
        case Kind::Process:
            return "Process";
        case Kind::Network:
            return "Network";
        case Kind::Platform:
            return "Platform";
        case Kind::Config:
            return "Config";
        case Kind::Io:
            return "Io";
        case Kind::Http:
            return "Http";
        case Kind::Json:
            return "Json";
        case Kind::Shell:
            return "Shell";
        case Kind::Other:
            return "Other";
    }
    return "Other";
}

// The message is the display form, prefix included, so a config error with the text "bad port" is
// sent as code "config" and message "Config: bad port".
nlohmann::json AppError::to_wire() const {
    return nlohmann::json{{"code", std::string(code())}, {"message", display()}};
}

}  // namespace mirvak
