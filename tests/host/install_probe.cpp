// Runs the start-up's self-install step as the program does and then says that it
// went on; the tests copy it into and around the install folder and start it there.
// Standard error joins standard output, and log lines are printed, so that a test
// reads everything from one stream.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/install.hpp"
#include "core/log.hpp"
#include "platform/known_folders.hpp"

namespace {

class PrintSink final : public mirvak::log::Sink {
public:
    void write(const mirvak::log::Record& record) override {
        std::printf("%s %s %s\n", std::string(mirvak::log::level_name(record.level)).c_str(),
                    record.target.c_str(), record.message.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main() {
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    mirvak::log::add_sink(std::make_shared<PrintSink>());
    if (mirvak::app::run_self_install() == mirvak::app::SelfInstallOutcome::Relaunched) {
        return 0;
    }
    std::printf("went on\n");
    // Every copy that went on leaves its path, so that relaunched copies can be seen.
    if (const char* marker = std::getenv("MVK_PROBE_MARKER")) {
        const auto exe = mirvak::platform::current_exe();
        std::ofstream(marker, std::ios::app) << (exe ? exe->string() : "?") << "\n";
    }
    return 0;
}
