// A small program that tests start and kill: it puts processes into the job the
// way the program does and reports their ids on standard output.
//
//   vpn_test_host job            starts "sleep", puts it into the job, prints "pid <n>"
//   vpn_test_host manager <dir> <engine>
//                                runs the VPN manager with the resources of the
//                                program folder <dir> and the engine <engine>, asks it
//                                to connect and prints every log line
//                                ("log <message>") and status event ("event <status>")

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/child_process.hpp"
#include "platform/job.hpp"
#include "vpn/client.hpp"
#include "vpn/manager.hpp"

using namespace mirvak;

namespace {

int run_job() {
    auto child = platform::ChildProcess::spawn(
        {"sleep", {"1000"}, platform::Stdio::Null, platform::Stdio::Null, platform::Stdio::Null});
    if (!child) {
        std::fprintf(stderr, "spawn: %s\n", child.error().display().c_str());
        return 1;
    }
    auto assigned = platform::assign_to_job(*child->pid());
    if (!assigned) {
        std::fprintf(stderr, "assign: %s\n", assigned.error().c_str());
        return 1;
    }
    std::printf("pid %u\n", *child->pid());
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}

std::mutex output_mutex;

void print_line(const std::string& kind, const std::string& text) {
    std::lock_guard lock(output_mutex);
    std::printf("%s %s\n", kind.c_str(), text.c_str());
    std::fflush(stdout);
}

class PrintingSink final : public log::Sink {
public:
    void write(const log::Record& record) override { print_line("log", record.message); }
};

class HostApp final : public AppHandle {
public:
    HostApp(std::filesystem::path dir, std::filesystem::path engine)
        : dir_(std::move(dir)), engine_(std::move(engine)) {}
    Result<void, std::string> emit_all(std::string_view, const nlohmann::json& payload) override {
        print_line("event", payload.get<std::string>());
        return {};
    }
    void exit(int) override {}
    Result<std::filesystem::path, std::string> resolve_resource(
        std::string_view relative) override {
        if (relative == vpn::kEngineResource) {
            return engine_;
        }
        return dir_ / std::filesystem::path(relative);
    }

private:
    std::filesystem::path dir_;
    std::filesystem::path engine_;
};

int run_manager(const char* program_dir, const char* engine) {
    log::add_sink(std::make_shared<PrintingSink>());
    auto app = std::make_shared<HostApp>(program_dir, engine);
    const vpn::VpnManager manager = vpn::start_vpn_manager(app, vpn::system_vpn_environment());
    vpn::ConnectRequest request{"198.51.100.7",
                                {},
                                {},
                                vpn::ProxyProtocol(vpn::ProxyProtocol::Vless{"host-test-uuid"}),
                                443,
                                false,
                                vpn::VpnMode::Transparent};
    boost::asio::co_spawn(
        runtime::tasks(),
        [&]() -> boost::asio::awaitable<void> {
            auto result = co_await vpn::request_connect(manager, std::move(request));
            print_line("reply", result ? "ok" : result.error().display());
        },
        boost::asio::detached);
    for (;;) {
        ::pause();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "job") == 0) {
        return run_job();
    }
    if (argc == 4 && std::strcmp(argv[1], "manager") == 0) {
        return run_manager(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: vpn_test_host job | manager <program-dir> <engine>\n");
    return 2;
}
