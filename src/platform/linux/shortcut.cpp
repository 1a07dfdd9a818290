#include "platform/shortcut.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"

namespace mirvak::platform {

namespace {

// A value of the string type: backslash and control characters escaped.
std::string entry_string(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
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
                out += c;
        }
    }
    if (!out.empty() && out.front() == ' ') {
        out.replace(0, 1, "\\s");
    }
    return out;
}

// One argument of Exec: always quoted, with the characters that stay special inside
// quotes escaped, and "%" doubled so that it is not taken for a field code.
std::string exec_argument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        }
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    out += '"';
    return out;
}

}  // namespace

boost::asio::awaitable<Result<void>> create_shortcut(const std::filesystem::path& desktop,
                                                     std::string_view name,
                                                     const std::filesystem::path& target,
                                                     const std::filesystem::path& working_dir) {
    const auto file = desktop / (std::string(name) + ".desktop");
    // A desktop entry is UTF-8 text: a path that is not cannot be written into one.
    if (!is_valid_utf8(target.native()) || !is_valid_utf8(working_dir.native())) {
        co_return fail(AppError::platform(
            fmt::format("write launcher {}: path is not valid UTF-8", path_text_lossy(file))));
    }
    const std::string entry = fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={}\n"
        "Path={}\n"
        "Terminal=false\n",
        entry_string(name), entry_string(exec_argument(target.native())),
        entry_string(working_dir.native()));
    // Desktops start only launchers that are executable.
    auto written = replace_file_contents(file, entry, FileMode::Executable);
    if (!written) {
        co_return fail(AppError::platform(fmt::format(
            "write launcher {}: {}", path_text_lossy(file), written.error().display())));
    }
    co_return Result<void>();
}

}  // namespace mirvak::platform
