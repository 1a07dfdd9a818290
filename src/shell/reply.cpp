#include "shell/reply.hpp"

#include <string>

namespace mirvak::shell {

namespace {

struct Answer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;  // empty: nothing to send
    bool release;      // the last use of the handles
};

// Queued in order on the main loop, so an answer always runs before the release.
void on_main_loop(Answer* answer) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* a = static_cast<Answer*>(data);
            if (!a->text.empty()) {
                JSCValue* value = jsc_value_new_string(a->context, a->text.c_str());
                webkit_script_message_reply_return_value(a->reply, value);
                g_object_unref(value);
            }
            if (a->release) {
                webkit_script_message_reply_unref(a->reply);
                g_object_unref(a->context);
            }
            return G_SOURCE_REMOVE;
        },
        answer, [](gpointer data) { delete static_cast<Answer*>(data); });
}

}  // namespace

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

Reply::~Reply() {
    std::string text;
    if (!answered_.exchange(true)) {
        text =
            nlohmann::json{{"ok", false}, {"error", "the command ended without an answer"}}.dump();
    }
    on_main_loop(new Answer{reply_, context_, std::move(text), true});
}

void Reply::resolve(nlohmann::json value) {
    send({{"ok", true}, {"value", std::move(value)}});
}

void Reply::reject(nlohmann::json error) {
    send({{"ok", false}, {"error", std::move(error)}});
}

void Reply::send(nlohmann::json envelope) {
    if (answered_.exchange(true)) {
        return;
    }
    on_main_loop(new Answer{reply_, context_,
                            envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                            false});
}

}  // namespace mirvak::shell
