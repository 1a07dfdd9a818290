#pragma once
// One running instance per user and data folder. The first start holds a name
// derived from the application identifier, the user and the data folder; a
// later start finds it taken, hands over its arguments and working folder,
// and ends. Each back end implements it with its system's facility.

#include <filesystem>
#include <functional>
#include <memory>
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

}  // namespace mirvak::shell
