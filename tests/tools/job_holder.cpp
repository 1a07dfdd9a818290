// Holds the program's job for the Windows job tests: starts <program> <args...>,
// puts it into the job, writes "<pid> <outcome>" on standard output and waits a
// minute at most, so that a failed test leaves nothing running for long.
#include <windows.h>

#include <cstdio>

#include "platform/child_process.hpp"
#include "platform/job.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        return 99;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    auto child = mirvak::platform::ChildProcess::spawn(
        {argv[1], args, mirvak::platform::Stdio::Null, mirvak::platform::Stdio::Null,
         mirvak::platform::Stdio::Null});
    if (!child) {
        std::printf("0 spawn failed\n");
        return 1;
    }
    const auto assigned = mirvak::platform::assign_to_job(*child->pid());
    std::printf("%u %s\n", *child->pid(), assigned ? "assigned" : assigned.error().c_str());
    std::fflush(stdout);
    Sleep(60000);
    return 0;
}
