// SPDX-License-Identifier: MIT
// The floor of a headless run: a program that links only the toolkit's core, makes its core
// application and writes one line. bench/run times it beside the program.
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    const QCoreApplication app(argc, argv);
    std::fputs("hello, cabinet\n", stderr);
    return 0;
}
