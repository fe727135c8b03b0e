#include "e2e/HeadlessRun.h"

#include <QProcess>

namespace brixamo::test {

QProcessEnvironment HeadlessEnvironment(const QString& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    return env;
}

ProcessResult RunHeadless(const QStringList& args, const QString& workingDir, const QString& display) {
    QProcess process;
    process.setProcessEnvironment(HeadlessEnvironment(display));
    if (!workingDir.isEmpty()) process.setWorkingDirectory(workingDir);
    process.start(QString::fromUtf8(BRIXAMO_EXE), args);
    ProcessResult r;
    if (!process.waitForStarted() || !process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        r.crashed = true;
        return r;
    }
    r.crashed = process.exitStatus() == QProcess::CrashExit;
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

}  // namespace brixamo::test
