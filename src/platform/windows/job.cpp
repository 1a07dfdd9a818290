/*
 * Ties other processes to the life of this one through a single Windows job object. The job is
 * made on the first call of assign_to_job and shared by later calls, each of which puts one more
 * process into it by its id.
 */
#include "platform/job.hpp"

#include <fmt/format.h>
#include <windows.h>

#include <optional>

#include "core/log.hpp"

namespace mirvak::platform {

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::platform::windows::job";

// The job handle is never closed: it closes when the process ends, and that ends
// every process in the job.
std::optional<HANDLE> init_job_object() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        log::warn(kTarget, "job: CreateJobObjectW returned null");
        return std::nullopt;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        // Without the kill-on-close limit the job would hold processes but not end them, so it is
        // discarded.
        log::warn(kTarget, "job: SetInformationJobObject failed");
        ::CloseHandle(job);
        return std::nullopt;
    }
    return job;
}

}  // namespace

Result<void, std::string> assign_to_job(std::uint32_t pid) {
    // Initialised once, even with several threads calling. A failure is kept too: every later call
    // then reports that the job is not available.
    static const std::optional<HANDLE> engine_job = init_job_object();
    if (!engine_job) {
        return fail(std::string("job not available"));
    }
    // These are the two rights that assigning a process to a job requires. The handle can be
    // closed right afterwards, because membership does not depend on it.
    HANDLE process = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
    if (process == nullptr) {
        return fail(fmt::format("OpenProcess({}) failed", pid));
    }
    const BOOL assigned = ::AssignProcessToJobObject(*engine_job, process);
    ::CloseHandle(process);
    if (!assigned) {
        return fail(std::string("AssignProcessToJobObject failed"));
    }
    return {};
}

}  // namespace mirvak::platform
