/*
 * Asks openable_link() first, so the backend gets a permitted address only; a refusal comes back
 * as an error.
 */
#include "shell/app.hpp"

namespace mirvak::shell {

Result<void, std::string> App::open_link(std::string_view address) {
    if (!openable_link(address)) {
        return fail("refused to open " + std::string(address) +
                    ": only http(s), mailto and tel addresses are opened");
    }
    return backend_->open_link(address);
}

}  // namespace mirvak::shell
