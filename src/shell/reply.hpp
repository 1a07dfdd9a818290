#pragma once
// The answer to one page invocation: the first resolve or reject counts, from
// any thread; an invocation dropped unanswered still answers the page.

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "shell/backend.hpp"

namespace mirvak::shell {

class Reply {
public:
    explicit Reply(std::unique_ptr<ReplyChannel> channel);
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // The first answer counts; later ones are dropped. Any thread.
    // Sent with the members in the order the value holds them.
    void resolve(nlohmann::ordered_json value);
    void reject(nlohmann::ordered_json error);

private:
    void send(bool ok, const nlohmann::ordered_json& payload);
    std::atomic<bool> answered_{false};
    std::unique_ptr<ReplyChannel> channel_;
};

}  // namespace mirvak::shell
