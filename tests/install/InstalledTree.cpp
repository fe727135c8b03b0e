// SPDX-License-Identifier: MIT
#include "install/InstalledTree.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "e2e/HeadlessRun.h"

namespace brixamo::test {

InstalledTree::InstalledTree() {
    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DESTDIR", root_.path());
    install.setProcessEnvironment(env);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(BRIXAMO_CMAKE),
                  {"--install", QStringLiteral(BRIXAMO_BINARY_DIR), "--prefix", "/usr"});
    installed_ = install.waitForFinished(120000) && install.exitStatus() == QProcess::NormalExit &&
                 install.exitCode() == 0;
    log_ = QString::fromLocal8Bit(install.readAll());
}

ProcessResult InstalledTree::runHeadless(const QString& program, const QStringList& args,
                                         const QStringList& environment) const {
    return RunProgramHeadless(program, args, usr("bin"), environment);
}

KeyFile readKeyFile(const QString& path) {
    KeyFile groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return groups;
    QString group;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            group = line.mid(1, line.size() - 2);
            groups[group];
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) groups[group][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return groups;
}

QStringList listValue(const QString& value) {
    QStringList items = value.split(';');
    if (!items.isEmpty() && items.last().isEmpty()) items.removeLast();
    return items;
}

QStringList splitCommandLine(const QString& command) {
    QStringList args;
    QString current;
    bool inArg = false;
    QChar quote;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = QChar();
            else
                current += c;
        } else if (quote == '"') {
            if (c == '"') {
                quote = QChar();
            } else if (c == '\\' && i + 1 < command.size() &&
                       QStringLiteral("\"`$\\").contains(command[i + 1])) {
                current += command[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inArg) args << current;
            current.clear();
            inArg = false;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inArg = true;
        } else if (c == '\\' && i + 1 < command.size()) {
            current += command[++i];
            inArg = true;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (!quote.isNull()) return {};
    if (inArg) args << current;
    return args;
}

}  // namespace brixamo::test
