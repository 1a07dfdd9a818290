#include "lib.hpp"
#include "platform/heap.hpp"
#include "platform/self_update.hpp"

int main() {
    // Before anything else, the single-instance guard above all: a restarted
    // program must not meet the instance that is ending.
    mirvak::platform::finish_restart();
    mirvak::platform::return_large_blocks_when_freed();
    mirvak::run_app();
}
