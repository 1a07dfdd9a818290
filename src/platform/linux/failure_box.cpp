/*
 * Shows nothing on Linux: both texts are ignored.
 */
#include "platform/failure_box.hpp"

namespace mirvak::platform {

void show_failure_box(std::string_view, std::string_view) {}

}  // namespace mirvak::platform
