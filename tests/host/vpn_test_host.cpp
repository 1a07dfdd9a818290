// A small program that tests start and kill: it puts processes into the job the
// way the program does and reports their ids on standard output.
//
//   vpn_test_host job   starts "sleep", puts it into the job, prints "pid <n>"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/child_process.hpp"
#include "platform/job.hpp"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "job") == 0) {
        return run_job();
    }
    std::fprintf(stderr, "usage: vpn_test_host job\n");
    return 2;
}
