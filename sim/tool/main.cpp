#include <cstdio>

int main() {
    std::fprintf(stderr, "ternlink-sim: not built yet\n");
    return 1;
}
