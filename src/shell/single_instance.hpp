#pragma once
// One running instance per user and data folder. The first start holds a name
// derived from the application identifier, the user and the data folder; a
// later start finds it taken, hands over its arguments and working folder,
// and ends. Each back end implements it with its system's facility.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvak::shell {

class SingleInstance {
public:
    using OnSecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

    enum class Outcome { First, HandedOver };

    // Becomes the running instance (First, with `guard` set) or hands `args` and `cwd`
    // over to the one that runs (HandedOver). A running instance that cannot be reached
    // leaves this start to go on without a guard. Called before the back end opens.
    static Outcome acquire(std::string_view identifier, const std::filesystem::path& data_dir,
                           const std::vector<std::string>& args, const std::string& cwd,
                           std::unique_ptr<SingleInstance>& guard);

    virtual ~SingleInstance() = default;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Delivers every later start's hand-over to the callback on the main loop,
    // once the loop runs.
    virtual void listen(OnSecondStart on_second_start) = 0;

protected:
    SingleInstance() = default;
};

// A later start's arguments and working folder, as the back ends carry them
// from it to the running instance.
struct SecondStart {
    std::vector<std::string> args;
    std::string cwd;
};

// The hand-over as its one message: a JSON object, texts made valid UTF-8.
std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd);

// The hand-over a message carries; nothing when it is not one. Another local
// process wrote it, so it is read within bounds; an argument that is not a
// text reads as an empty one.
std::optional<SecondStart> read_hand_over(std::string_view message);

}  // namespace mirvak::shell
