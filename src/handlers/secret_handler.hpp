#pragma once
// The pages' sealing of remembered credentials through the operating system's
// per-user data protection: seal_secret, unseal_secret and forget_secret.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"
#include "handlers/invocation.hpp"

namespace mirvak {

inline constexpr std::size_t kMaxSecretNameLength = 64;
inline constexpr std::size_t kMaxSecretBytes = 65536;
// A sealed maximal secret with room for the system's own framing.
inline constexpr std::size_t kMaxSealedBytes = 4 * kMaxSecretBytes;

// Nothing for a usable name (1 to 64 of the ASCII letters, digits, ".", "_" and "-"),
// else the text that refuses it.
std::optional<std::string> refuse_secret_name(std::string_view name);

// The sealed text of the secret, kept under `name`.
boost::asio::awaitable<Result<std::string, AppError>> seal_secret(std::string name,
                                                                  std::string secret);
// The secret a sealed text stands for.
boost::asio::awaitable<Result<std::string, AppError>> unseal_secret(std::string sealed);
// Drops what sealing under `name` left with the system.
boost::asio::awaitable<Result<void, AppError>> forget_secret(std::string name);

// {name, secret} -> sealed text.
boost::asio::awaitable<void> seal_secret_command(Invocation invocation);
// {sealed} -> secret.
boost::asio::awaitable<void> unseal_secret_command(Invocation invocation);
// {name} -> null.
boost::asio::awaitable<void> forget_secret_command(Invocation invocation);

}  // namespace mirvak
