// SPDX-License-Identifier: MIT
// Preloaded into the program by bench/run (LD_PRELOAD) to see what the echo line shows with a
// window, and when: every text a label is given is appended to the file $BRIXAMO_ECHO_SPY as
// "SECONDS TEXT", seconds on the monotonic clock, the clock Python's time.monotonic() reads, and the
// first paint of the progress window (its frame, whose pass paints the echo line too) as
// "SECONDS \x01paint". Nothing else changes: the toolkit's own functions run right after.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QLabel>
#include <QPainter>
#include <QWidget>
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

// The first painter begun on a widget of the progress window: its first frame.
bool QPainter::begin(QPaintDevice* device) {
    using Real = bool (*)(QPainter*, QPaintDevice*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "_ZN8QPainter5beginEP12QPaintDevice"));
    static bool seen = false;
    if (!seen) {
        const auto* widget = dynamic_cast<const QWidget*>(device);
        if (widget && widget->window()->objectName() == QLatin1String("frmMain")) {
            seen = true;
            record(QStringLiteral("\x01paint"));
        }
    }
    return real && real(this, device);
}
