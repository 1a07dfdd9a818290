#pragma once
// The stand-in's TUN device and its wait, per system.

#include <cstddef>
#include <string>

// Interface names are shorter than this (Linux's IFNAMSIZ).
inline constexpr std::size_t kMaxTunName = 16;

// Makes the device and keeps it until the process ends; false with a text when it
// cannot be made.
bool create_tun(const std::string& name, std::string& error);

[[noreturn]] void wait_forever();
