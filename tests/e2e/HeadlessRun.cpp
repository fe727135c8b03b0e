// SPDX-License-Identifier: MIT
#include "e2e/HeadlessRun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace brixamo::test {
namespace {

// With the changes given, "NAME=value" to set one, "NAME" alone to remove it.
QProcessEnvironment DisplaylessEnvironment(const QStringList& changes) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed before the changes are applied, so that a DISPLAY the caller passes on purpose
    // survives.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    for (const QString& change : changes) {
        // Only the first = splits: "A=b=c" sets A to "b=c", and "A=" sets an empty value where "A"
        // alone removes the variable.
        const qsizetype eq = change.indexOf(u'=');
        if (eq < 0)
            env.remove(change);
        else
            env.insert(change.left(eq), change.mid(eq + 1));
    }
    return env;
}

// A program that cannot start or outruns the time limit is reported as crashed, without its
// output, and exitCode keeps its default.
ProcessResult Run(const QString& program, const QStringList& args, const QString& workingDir,
                  const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    if (!workingDir.isEmpty()) process.setWorkingDirectory(workingDir);
    process.start(program, args);
    ProcessResult r;
    // The limit is five minutes. The wait after the kill reaps the child, so that process is not
    // destroyed while it still runs.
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

}  // namespace

ProcessResult RunHeadless(const QStringList& args, const QString& workingDir, const QString& display,
                          const QStringList& environment) {
    QStringList changes = environment;
    // Goes first so that a DISPLAY entry in environment, applied later, overrides it.
    if (!display.isEmpty()) changes.prepend("DISPLAY=" + display);
    return Run(QString::fromUtf8(BRIXAMO_EXE), args, workingDir, DisplaylessEnvironment(changes));
}

ProcessResult RunProgramHeadless(const QString& program, const QStringList& args, const QString& binFirst,
                                 const QStringList& environment) {
    QProcessEnvironment env = DisplaylessEnvironment(environment);
    // Set after the changes, so that binFirst stays ahead of even a PATH they give.
    env.insert("PATH", binFirst + ":" + env.value("PATH"));
    const QString found =
        program.contains('/') ? program : QStandardPaths::findExecutable(program, {binFirst});
    if (found.isEmpty()) return {};
    return Run(found, args, {}, env);
}

}  // namespace brixamo::test
