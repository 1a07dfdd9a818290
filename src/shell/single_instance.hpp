#pragma once
// One running instance per user and data folder. The first start holds a socket name
// derived from the application identifier, the user and the data folder; a later start
// finds it taken, hands over its arguments and working folder, and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mirvak::shell {

class SingleInstance {
public:
    using OnSecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

    enum class Outcome { First, HandedOver };

    // Becomes the running instance (First, with `guard` set) or hands `args` and `cwd`
    // over to the one that runs (HandedOver). A running instance that cannot be reached
    // leaves this start to go on without a guard.
    static Outcome acquire(std::string_view identifier, const std::filesystem::path& data_dir,
                           const std::vector<std::string>& args, const std::string& cwd,
                           std::unique_ptr<SingleInstance>& guard);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Delivers every later start's hand-over to the callback on the main loop.
    void listen(OnSecondStart on_second_start);

    // The socket name (abstract namespace, without its leading NUL); for tests.
    static std::string socket_name(std::string_view identifier,
                                   const std::filesystem::path& data_dir);

private:
    explicit SingleInstance(int fd) : fd_(fd) {}
    struct Connection;
    static int on_incoming(int fd, unsigned condition, void* self);

    int fd_;
    unsigned source_ = 0;
    OnSecondStart on_second_start_;
};

}  // namespace mirvak::shell
