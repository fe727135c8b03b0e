// SPDX-License-Identifier: MIT
// The program's entry: the application object, then Main; the window stays only in error mode.
#include <QApplication>

#include "app/Application.h"
#include "app/modMain.h"
#include "platform/system/modApi.h"

int main(int argc, char** argv) {
    // The command line Main reads, kept before the toolkit sees it: a path is never taken for one of
    // its options.
    brixamo::TakeCommandLineArgs(argc, argv);
    brixamo::ChooseDisplayPlatform();
    // The path is the program's only input: the toolkit gets no argument to read options from.
    int toolkitArgc = 1;
    QApplication app(toolkitArgc, argv);
    brixamo::DescribeApplication(app);
    brixamo::Main();
    return brixamo::FinishRun(app);
}
