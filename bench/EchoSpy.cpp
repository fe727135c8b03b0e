// SPDX-License-Identifier: MIT
// Preloaded into the program by bench/run (LD_PRELOAD) to see what the echo line shows with a
// window, and when: every text a label is given is appended to the file $BRIXAMO_ECHO_SPY as
// "SECONDS TEXT", seconds on the monotonic clock, the clock Python's time.monotonic() reads.
// Nothing else changes: the label's own setText runs right after.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QLabel>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

int logFile() {
    static const int fd = [] {
        const char* path = std::getenv("BRIXAMO_ECHO_SPY");
        return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    return fd;
}

void record(const QString& text) {
    const int fd = logFile();
    if (fd < 0) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char stamp[32];
    const int n =
        std::snprintf(stamp, sizeof stamp, "%lld.%09ld ", static_cast<long long>(now.tv_sec), now.tv_nsec);
    QByteArray line = QByteArray(stamp, n) + text.toUtf8().replace('\n', ' ') + '\n';
    // One write a line: the file is appended to by nobody else.
    if (::write(fd, line.constData(), static_cast<size_t>(line.size())) < 0) return;
}

}  // namespace

// Takes the place of the toolkit's own, which it then calls.
void QLabel::setText(const QString& text) {
    using Real = void (*)(QLabel*, const QString&);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "_ZN6QLabel7setTextERK7QString"));
    record(text);
    if (real) real(this, text);
}
