/*
 * Passes each log line to a process-wide list of sinks. The list has one mutex, held only while
 * the list is changed or copied, and write delivers outside it. Capture is a sink owner: it
 * registers a Collector on construction, removes it on destruction and answers queries from copies
 * of what was collected.
 */
#include "core/log.hpp"

#include <algorithm>

namespace mirvak::log {

namespace {

struct Sinks {
    std::mutex mutex;
    std::vector<std::shared_ptr<Sink>> list;
};

// Built on first use, so logging works even from the constructors of other static objects.
Sinks& sinks() {
    static Sinks instance;
    return instance;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "TRACE";
}

void add_sink(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(sinks().mutex);
    sinks().list.push_back(std::move(sink));
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
    std::lock_guard lock(sinks().mutex);
    // Removes every entry for this sink; one that was added twice had been getting each record
    // twice.
    std::erase(sinks().list, sink);
}

void write(Level level, std::string_view target, std::string message) {
    std::vector<std::shared_ptr<Sink>> targets;
    {
        std::lock_guard lock(sinks().mutex);
        if (sinks().list.empty()) {
            return;
        }
        // The copy lets a sink log or change the sink list from its own write without deadlocking
        // on this mutex. The shared pointers keep each sink alive until delivery ends, so a sink
        // may still get a record just after its removal.
        targets = sinks().list;
    }
    const Record record{level, std::string(target), std::move(message),
                        std::chrono::system_clock::now()};
    for (const auto& sink : targets) {
        sink->write(record);
    }
}

class Capture::Collector final : public Sink {
public:
    void write(const Record& record) override {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
    mutable std::mutex mutex;
    std::vector<Record> records;
};

Capture::Capture() : collector_(std::make_shared<Collector>()) {
    add_sink(collector_);
}

Capture::~Capture() {
    remove_sink(collector_);
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(collector_->mutex);
    return collector_->records;
}

std::vector<Record> Capture::records(std::string_view target) const {
    std::vector<Record> out;
    // records() returns a copy, so moving out of it leaves the collector's own records intact.
    for (auto& record : records()) {
        if (record.target == target) {
            out.push_back(std::move(record));
        }
    }
    return out;
}

bool Capture::contains(Level level, std::string_view target, std::string_view message) const {
    const auto all = records();
    return std::any_of(all.begin(), all.end(), [&](const Record& r) {
        return r.level == level && r.target == target && r.message == message;
    });
}

}  // namespace mirvak::log
