#pragma once
// A start-up failure shown to the user before the shell exists. A program without a
// console has no visible standard error: on Windows a system message box (error
// kind, one OK button) shows the text and this waits until it is closed. Linux
// programs are started from a desktop or a terminal that keeps standard error, so
// there it shows nothing.

#include <string_view>

namespace mirvak::platform {

void show_failure_box(std::string_view title, std::string_view message);

}  // namespace mirvak::platform
