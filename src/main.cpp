#include "lib.hpp"

int main() {
    mirvak::run_app();
}
