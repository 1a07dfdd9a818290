#include <cstdio>

int main() {
    std::printf("mirvak-vpn %s\n", MIRVAK_VERSION);
    return 0;
}
