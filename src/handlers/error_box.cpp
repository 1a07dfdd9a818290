/*
 * Shows a native error box while the window `main` is disabled, and enables the window again from
 * the box's close callback. The command answers null without waiting for that, so the page isn't
 * told when the box closes.
 */
#include "handlers/error_box.hpp"

namespace mirvak {

using Request = AppHandle::WindowRequest;

void generate_windows_error(const std::shared_ptr<AppHandle>& app, std::string title,
                            std::string message) {
    app->request_window("main", {Request::Disable});
    // A weak pointer, so that an open box doesn't keep the application alive.
    std::weak_ptr<AppHandle> weak = app;
    app->show_error_box(std::move(title), std::move(message), [weak] {
        if (auto app = weak.lock()) {
            on_error_dialog_closed(*app);
        }
    });
}

void on_error_dialog_closed(AppHandle& app) {
    app.request_window("main", {Request::Enable, Request::Focus, Request::Show});
}

void generate_windows_error_command(Invocation& invocation) {
    auto title = read_arg<std::string>(invocation, "title");
    if (!title) {
        return invocation.reject(title.error());
    }
    auto message = read_arg<std::string>(invocation, "message");
    if (!message) {
        return invocation.reject(message.error());
    }
    generate_windows_error(invocation.app, std::move(*title), std::move(*message));
    invocation.resolve(nullptr);
}

}  // namespace mirvak
