// Seals and opens secrets through the platform layer, one operation per argument, and
// prints one line per operation: "ok <text>" or "error <text>".
//   seal:<name>:<secret as hex>   prints the sealed text
//   unseal:<sealed text>          prints the secret as hex
//   forget:<name>                 prints nothing after "ok"

#include <cstdio>
#include <string>
#include <string_view>

#include "core/hex.hpp"
#include "platform/data_protection.hpp"

namespace {

using mirvak::Result;

Result<std::string, std::string> run(std::string_view operation) {
    if (operation.starts_with("seal:")) {
        const std::string_view rest = operation.substr(5);
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            return mirvak::fail(std::string("seal needs a name and a secret"));
        }
        const auto secret = mirvak::hex_decode(rest.substr(colon + 1));
        if (!secret) {
            return mirvak::fail(std::string("the secret is not hex"));
        }
        return mirvak::platform::protect_secret(rest.substr(0, colon),
                                                std::string(secret->begin(), secret->end()));
    }
    if (operation.starts_with("unseal:")) {
        auto secret = mirvak::platform::unprotect_secret(operation.substr(7));
        if (!secret.ok()) {
            return secret;
        }
        return mirvak::hex_encode(secret.value());
    }
    if (operation.starts_with("forget:")) {
        auto forgotten = mirvak::platform::forget_secret(operation.substr(7));
        if (!forgotten.ok()) {
            return mirvak::fail(std::move(forgotten).error());
        }
        return std::string();
    }
    return mirvak::fail(std::string("unknown operation"));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const auto result = run(argv[i]);
        std::printf("%s %s\n", result.ok() ? "ok" : "error",
                    result.ok() ? result.value().c_str() : result.error().c_str());
    }
    return 0;
}
