#include "shell/reply.hpp"

#include "shell/app.hpp"

namespace mirvak::shell {

std::shared_ptr<Reply> Reply::make(WebKitScriptMessageReply* reply, JSCContext* context) {
    return std::shared_ptr<Reply>(new Reply(reply, context),
                                  [](Reply* r) { on_main_thread([r] { delete r; }); });
}

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

Reply::~Reply() {
    if (!answered_.exchange(true)) {
        give(
            nlohmann::json{{"ok", false}, {"error", "the command ended without an answer"}}.dump());
    }
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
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
    on_main_thread(
        [self = shared_from_this(),
         text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
            self->give(text);
        });
}

void Reply::give(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
}

}  // namespace mirvak::shell
