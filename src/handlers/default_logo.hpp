#pragma once

#include <string_view>

namespace mirvak {

// The logo of a program without a readable icon: the base64 of an 81 x 81 RGBA
// PNG, a grey outline of an application window on a transparent background.
extern const std::string_view DEFAULT_LOGO;

}  // namespace mirvak
