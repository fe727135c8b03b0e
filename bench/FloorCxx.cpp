// SPDX-License-Identifier: MIT
// The floor of a run's start-up: a program that links nothing but the C++ runtime and writes one
// line. bench/run times it beside the program.
#include <cstdio>

int main() {
    std::fputs("hello, cabinet\n", stderr);
    return 0;
}
