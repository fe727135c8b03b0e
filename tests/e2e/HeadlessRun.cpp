#include "e2e/HeadlessRun.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace brixamo::test {

ProcessResult RunHeadless(const QStringList& args, const QString& workingDir, const QString& display,
                          const QStringList& environment) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    for (const QString& change : environment) {
        const qsizetype eq = change.indexOf(u'=');
        if (eq < 0)
            env.remove(change);
        else
            env.insert(change.left(eq), change.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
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
