// GTK's file chooser and message dialogs, the error box, and link opening.

#include <gio/gio.h>

#include <utility>

#include "platform/failure_box.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace mirvak::shell::gtk {

namespace {

// The downcast relies on each window passed in being made by this back end's create_window. A null
// owner gives a dialog without a parent.
GtkWindow* gtk_of(NativeWindow* window) {
    return window != nullptr ? static_cast<PageWindow*>(window)->gtk() : nullptr;
}

// Runs `handler` on the dialog's first response only; it destroys the dialog
// (which may free the handler: it moves out what it needs first).
// "response" comes for the buttons, Escape and the close button alike.
template <class Handler>
void on_first_response(GtkWidget* dialog, Handler handler) {
    // Lives on the heap for as long as the signal connection does; the connection's destroy
    // notifier deletes it.
    struct Held {
        bool answered = false;
        Handler handler;
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            auto* held = static_cast<Held*>(data);
            // The flag is set before the handler runs, so a further response raised while the
            // handler is working already finds it answered.
            if (!std::exchange(held->answered, true)) {
                held->handler(d, response);
            }
        }),
        new Held{false, std::move(handler)},
        [](gpointer data, GClosure*) { delete static_cast<Held*>(data); }, GConnectFlags(0));
}

}  // namespace

// Shows the chooser and returns at once; the answer comes later on the main loop through `done`.
// Cancelling, Escape and closing all give nothing, while accepting gives a list of paths.
void GtkBackend::open_file_dialog(
    NativeWindow* owner, FileDialogSpec spec,
    std::function<void(std::optional<std::vector<std::string>>)> done) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        spec.title.c_str(), gtk_of(owner),
        spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), spec.multiple);
    // Each named filter becomes one entry in the chooser, which takes ownership of it. Extensions
    // come without the dot: "png" turns into the pattern "*.png".
    for (const FileFilter& f : spec.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& extension : f.extensions) {
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    on_first_response(dialog, [done = std::move(done)](GtkDialog* d, int response) mutable {
        // Moved to a local first, because destroying the dialog may free the lambda and the `done`
        // inside it.
        auto finish = std::move(done);
        std::optional<std::vector<std::string>> chosen;  // nothing: cancelled
        if (response == GTK_RESPONSE_ACCEPT) {
            // Set before reading the names, so an accepted dialog stays distinct from a cancelled
            // one even if the list is empty.
            chosen.emplace();
            // The names have to be read while the dialog still exists, so this comes before the
            // destroy. The caller owns both the list and its strings, hence the full free once
            // they are copied.
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            for (GSList* it = files; it != nullptr; it = it->next) {
                chosen->emplace_back(static_cast<char*>(it->data));
            }
            g_slist_free_full(files, g_free);
        }
        gtk_widget_destroy(GTK_WIDGET(d));
        finish(std::move(chosen));
    });
    // Modal blocks input to the program's other windows, but no nested loop is run: queued work
    // and events go on.
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
}

// Works like the file dialog: it returns at once and calls `done` after the box is gone. Kinds
// other than Error and Warning are shown as information.
void GtkBackend::message_dialog(NativeWindow* owner, MessageKind kind,
                                std::optional<std::string> title, std::string message,
                                std::function<void()> done) {
    const GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
    // With this flag GTK destroys the box along with its owner, so it does not outlive the window
    // it belongs to.
    GtkWidget* dialog = gtk_message_dialog_new(gtk_of(owner), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    if (title) {
        gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    }
    on_first_response(dialog, [done = std::move(done)](GtkDialog* d, int) mutable {
        auto finish = std::move(done);
        gtk_widget_destroy(GTK_WIDGET(d));
        finish();
    });
    gtk_widget_show(dialog);
}

// `closed` runs on the main loop once the box is destroyed, so it must not block; it may be empty.
void GtkBackend::error_box(std::string title, std::string message, std::function<void()> closed) {
    // No owner and not modal: the box lives on its own while the loop goes on.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    on_first_response(box, [closed = std::move(closed)](GtkDialog* d, int) mutable {
        auto finish = std::move(closed);
        gtk_widget_destroy(GTK_WIDGET(d));
        if (finish) {
            finish();
        }
    });
    gtk_widget_show(box);
}

void GtkBackend::failure_box(std::string_view title, std::string_view message) {
    platform::show_failure_box(title, message);
}

// Success means only that a handler was launched for the address, not that it opened it. The view
// is copied because GIO needs a terminated string.
Result<void, std::string> GtkBackend::open_link(std::string_view address) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(address).c_str(), nullptr, &error)) {
        // The text is built before the error is freed, since the message belongs to it.
        std::string text = "open " + std::string(address) + ": " + error->message;
        g_error_free(error);
        return fail(std::move(text));
    }
    return {};
}

}  // namespace mirvak::shell::gtk
