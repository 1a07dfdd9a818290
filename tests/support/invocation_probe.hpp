/*
 * Makes invocations whose resolve and reject callbacks store the answer in a shared state, where a
 * test thread blocks until it arrives. Invocations made by one probe share that state, so a later
 * answer replaces the earlier one and only the count shows that there were several.
 */
#pragma once
// Builds invocations for tests and waits for their answer.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "handlers/invocation.hpp"

namespace mirvak::testing {

struct Answer {
    bool resolved;
    nlohmann::json value;
    std::string wire = {};  // the answer as text, members in the order they were sent
};

class InvocationProbe {
public:
    // An invocation whose answer this probe receives.
    Invocation make(std::string command, nlohmann::json args = nlohmann::json::object(),
                    std::shared_ptr<AppHandle> app = nullptr) {
        Invocation invocation;
        invocation.command = std::move(command);
        invocation.args = std::move(args);
        invocation.window_label = "main";
        invocation.app = std::move(app);
        auto state = state_;
        // The callbacks own the state jointly with the probe, so an answer that comes after the
        // probe is gone still has somewhere to go.
        invocation.resolve = [state](nlohmann::ordered_json value) {
            // Converting to plain json sorts the members, so {"b":1,"a":2} compares equal in
            // either order, while the dump keeps b first.
            state->set({true, nlohmann::json(value), value.dump()});
        };
        invocation.reject = [state](nlohmann::ordered_json value) {
            state->set({false, nlohmann::json(value), value.dump()});
        };
        return invocation;
    }

    std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(state_->mutex);
        // The predicate also covers an answer that came before the wait; on timeout the result is
        // empty.
        state_->changed.wait_for(lock, timeout, [&] { return state_->answer.has_value(); });
        return state_->answer;
    }

    int answers() const {
        std::lock_guard lock(state_->mutex);
        return state_->count;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<Answer> answer;
        int count = 0;
        void set(Answer a) {
            std::lock_guard lock(mutex);
            answer = std::move(a);
            ++count;
            changed.notify_all();
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace mirvak::testing
