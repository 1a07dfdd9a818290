#pragma once
// The page command generate_windows_error: a native error box that holds the window
// `main` disabled until a box closes.

#include <string>

#include "core/app_handle.hpp"
#include "handlers/invocation.hpp"

namespace mirvak {

// Disables `main`, shows the box without waiting and returns; the box's closing runs
// on_error_dialog_closed. Cannot fail.
void generate_windows_error(const std::shared_ptr<AppHandle>& app, std::string title,
                            std::string message);

// `main`, when it still exists, is enabled, focused and shown again.
void on_error_dialog_closed(AppHandle& app);

// The immediate command: reads the application, `title`, then `message`; null at once.
void generate_windows_error_command(Invocation& invocation);

}  // namespace mirvak
