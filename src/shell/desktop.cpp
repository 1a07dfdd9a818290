// Window requests and the native error box, as the program's own code asks for them.

#include <thread>

#include "shell/app.hpp"

namespace mirvak::shell {

// Safe to call from code that does not run on the main loop, because the GTK calls happen in the
// queued function. The label is copied, since the caller's view may be gone by then, and the weak
// pointer keeps a queued request from prolonging the app's life.
void App::request_window(std::string_view label, std::vector<WindowRequest> requests) {
    std::weak_ptr<App> weak = weak_from_this();
    on_main_thread([weak, label = std::string(label), requests = std::move(requests)] {
        auto app = weak.lock();
        Window* target = app ? app->window(label) : nullptr;
        // The window is looked up only when the request runs, so one that closed in the meantime,
        // or an unknown label, drops the whole list silently.
        if (target == nullptr) {
            return;
        }
        GtkWidget* widget = GTK_WIDGET(target->gtk);
        // The requests are applied in the order given, so a caller that wants a hidden window in
        // front lists Show before Focus.
        for (const WindowRequest request : requests) {
            switch (request) {
                case WindowRequest::Unminimize:
                    gtk_window_deiconify(target->gtk);
                    break;
                case WindowRequest::Show:
                    gtk_widget_show(widget);
                    break;
                case WindowRequest::Focus:
                    gtk_window_present(target->gtk);
                    break;
                case WindowRequest::Enable:
                    gtk_widget_set_sensitive(widget, TRUE);
                    break;
                case WindowRequest::Disable:
                    // An insensitive window takes its children with it: the page inside gets no
                    // input until Enable.
                    gtk_widget_set_sensitive(widget, FALSE);
                    break;
            }
        }
    });
}

// Returns without waiting for the user; `on_closed` may be empty. The message is passed as an
// argument to "%s", so a percent sign in it is shown as it stands.
void App::show_error_box(std::string title, std::string message, std::function<void()> on_closed) {
    on_main_thread([title = std::move(title), message = std::move(message),
                    on_closed = std::move(on_closed)]() mutable {
        // No owner and not modal: the box lives on its own while the loop goes on.
        GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_ERROR,
                                                GTK_BUTTONS_OK, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(box), title.c_str());
        // The response handler is a plain C function and cannot capture, so the callback travels
        // as signal data on the heap; the connection's destroy notifier deletes it.
        auto* held = new std::function<void()>(std::move(on_closed));
        // "response" comes for the button, Escape and the close button alike.
        g_signal_connect_data(
            box, "response", G_CALLBACK(+[](GtkDialog* dialog, int, gpointer data) {
                auto* done = static_cast<std::function<void()>*>(data);
                gtk_widget_destroy(GTK_WIDGET(dialog));
                if (*done) {
                    // The callback gets a thread of its own, so it may block without stalling the
                    // main loop, but it must not call GTK directly.
                    std::thread(std::move(*done)).detach();
                    *done = nullptr;
                }
            }),
            held,
            [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
            GConnectFlags(0));
        gtk_widget_show(box);
    });
}

}  // namespace mirvak::shell
