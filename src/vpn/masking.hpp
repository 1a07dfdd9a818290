#pragma once
// Keeping credentials out of the program log: a secret shows at most its first and
// last four characters.

#include <string>
#include <string_view>
#include <vector>

#include "vpn/connect_request.hpp"

namespace mirvak::vpn {

// The credentials of a request: the VLESS uuid, or the Hysteria2 password and then
// the obfuscation password when there is one.
std::vector<std::string> connection_secrets(const ProxyProtocol& protocol);

// Under 9 characters, as many "*"; else the first 4 characters, "…", the last 4.
// Characters are Unicode scalar values.
std::string mask_secret(std::string_view secret);
std::vector<std::string> mask_secrets(const std::vector<std::string>& secrets);

// The configuration as the program log shows it: pretty JSON with members sorted
// by name (the text unchanged when it is not JSON), every non-blank secret replaced
// by its mask wherever it occurs, plain or JSON-escaped.
std::string config_for_log(std::string_view config, const std::vector<std::string>& secrets);

}  // namespace mirvak::vpn
