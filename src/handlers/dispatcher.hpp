#pragma once
// The one entry of every page command: finds the command by its exact name,
// runs the immediate ones on the calling (main) thread and starts the others
// as tasks on the runtime.

#include "handlers/invocation.hpp"

namespace mirvak {

// Takes the invocation when its name matches a command and answers it (now or
// later); returns false, leaving the invocation unanswered, when nothing matches.
bool invoke_handler(Invocation& invocation);

// The text the shell rejects an unmatched command with.
std::string command_not_found(std::string_view name);

// Body of get_skip_update_status: a "-s"/"--skip-update" switch or NOUPDATE set.
bool skip_update_requested();

}  // namespace mirvak
