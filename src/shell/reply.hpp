#pragma once
// The answer to one page invocation. The web view's reply handle is kept
// until the answer comes, from any thread; it is sent on the main thread.

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace mirvak::shell {

class Reply : public std::enable_shared_from_this<Reply> {
public:
    // Whichever thread drops the last reference, the handle is released on the
    // main thread and after the answer: a queued answer holds its reply.
    static std::shared_ptr<Reply> make(WebKitScriptMessageReply* reply, JSCContext* context);
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // The first answer counts; later ones are dropped. Any thread.
    void resolve(nlohmann::json value);
    void reject(nlohmann::json error);

private:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context);
    ~Reply();  // main thread; a reply never answered gets an error
    void send(nlohmann::json envelope);
    void give(const std::string& text);  // main thread
    std::atomic<bool> answered_{false};
    WebKitScriptMessageReply* const reply_;
    JSCContext* const context_;
};

}  // namespace mirvak::shell
