#include "device/hwid.hpp"

#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "platform/child_process.hpp"
#include "platform/crypto.hpp"
#include "platform/env.hpp"

namespace mirvak {

namespace {

// User name and computer name, each only when set and valid Unicode.
std::string identity_parts() {
    std::string text;
    for (const char* name : {"USERNAME", "COMPUTERNAME"}) {
        if (const auto value = platform::env_unicode(name)) {
            text += *value;
        }
    }
    return text;
}

std::optional<std::string> read_disk_part(const platform::DiskSerialTool& tool) {
    // The exit code does not matter: whatever the tool wrote counts.
    const auto run = platform::run_to_end(tool.program, tool.args, platform::Output::Capture);
    if (!run.ok()) {
        return std::nullopt;
    }
    return disk_part(run->output);
}

}  // namespace

std::optional<std::string> disk_part(std::string_view tool_output) {
    if (!is_valid_utf8(tool_output)) {
        return std::nullopt;
    }
    constexpr std::string_view kHeader = "SerialNumber";
    // One pass over the output: pieces that meet after a removal stay.
    std::string text;
    std::size_t from = 0;
    for (auto at = tool_output.find(kHeader); at != std::string_view::npos;
         at = tool_output.find(kHeader, from)) {
        text.append(tool_output.substr(from, at - from));
        from = at + kHeader.size();
    }
    text.append(tool_output.substr(from));
    return std::string(trim_unicode_space(text));
}

std::string compute_hwid(const platform::DiskSerialTool& tool) {
    std::string input = identity_parts();
    if (const auto disks = read_disk_part(tool)) {
        input += *disks;
    }
    return platform::sha256_hex(input);
}

boost::asio::awaitable<std::string> get_hwid() {
    auto job = [] { return compute_hwid(); };
    auto hwid = co_await runtime::run_blocking(std::move(job));
    if (hwid.ok()) {
        co_return std::move(hwid).value();
    }
    // The identifier has no error result: without the tool, the names alone.
    co_return platform::sha256_hex(identity_parts());
}

}  // namespace mirvak
