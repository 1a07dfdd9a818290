#pragma once
// The answer to one page invocation. The web view's reply handle is kept
// until the answer comes, from any thread; it is sent on the main thread.

#include <webkit2/webkit2.h>

#include <atomic>
#include <nlohmann/json.hpp>

namespace mirvak::shell {

class Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context);
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // The first answer counts; later ones are dropped. Any thread.
    void resolve(nlohmann::json value);
    void reject(nlohmann::json error);

private:
    void send(nlohmann::json envelope);
    std::atomic<bool> answered_{false};
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

}  // namespace mirvak::shell
