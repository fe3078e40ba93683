// Runs until its standard input is closed. The benchmark driver keeps one running for its whole
// run, so that Wine's server stays up and every measured process starts the way it would on
// Windows, without a server start in its time.
#include <cstdio>

int main() {
    while (std::getchar() != EOF) {
    }
    return 0;
}
