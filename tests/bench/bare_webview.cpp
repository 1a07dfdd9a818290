// The floor the program's shell is measured against: one GTK window with one
// WebKitGTK web view showing a page, and a script-message handler that answers
// every message at once with a fixed reply. It offers the page the same
// `window.__MIRVAK_IPC__.invoke` as the program, so one benchmark script drives
// both, and like the program it can be driven by WebKitWebDriver (--automation),
// with the program's web-view settings for that case.
//
//   mirvak_bare_webview [--automation] <address>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kBridge = R"JS(
(() => {
  const channel = window.webkit.messageHandlers.bare;
  Object.defineProperty(window, "__MIRVAK_IPC__", {
    value: Object.freeze({
      label: "main",
      invoke(cmd, args = {}) {
        return channel.postMessage({ cmd, args }).then((text) => {
          const reply = JSON.parse(text);
          if (reply.ok) return reply.value;
          throw reply.error;
        });
      },
      callback() { return 0; },
      dropCallback() {},
    }),
  });
})();
)JS";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    JSCValue* answer =
        jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":"disconnected"})");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

WebKitWebView* the_view = nullptr;

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) {
    return the_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "mirvak-bare-webview");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool automation = false;
    const char* address = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) {
            automation = true;
        } else {
            address = argv[i];
        }
    }
    if (address == nullptr) {
        g_printerr("usage: %s [--automation] <address>\n", argv[0]);
        return 2;
    }

    // A persistent profile in the user's data folder, as the program keeps one.
    const std::string profile = std::string(g_get_user_data_dir()) + "/mirvak-bare-webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (profile + "/data").c_str(), "base-cache-directory",
        (profile + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                     nullptr);

    // As the program sets them, so that the comparison is of the bridges alone.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    the_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", static_cast<gboolean>(automation), nullptr));
    g_object_unref(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(
        the_view, "close",
        G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }), window);
    webkit_web_view_load_uri(the_view, address);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
