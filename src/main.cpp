#include "lib.hpp"
#include "platform/self_update.hpp"

int main() {
    // Before anything else, the single-instance guard above all: a restarted
    // program must not meet the instance that is ending.
    mirvak::platform::finish_restart();
    mirvak::run_app();
}
