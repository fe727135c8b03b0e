// SPDX-License-Identifier: MIT
#pragma once
// The engine started on a real label (wide enough that no line is shortened), a compressor double
// that records its calls, a watcher that presses Cancel when a given line shows, and cabinets made
// by the real compressor.

#include <gtest/gtest.h>

#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/components/Automation.h"

namespace brixamo::test {

// The line label shows now, the latest one given to it.
QString ShownLine(const QLabel* label);

struct MakerCall {
    std::string method;
    VariantList args;
    QString echo;  // the echo line when the call was made
};

// What every compressor double of a test shares: the calls of all instances, the number of
// instances made, and the call that raises.
struct MakerLog {
    std::vector<MakerCall> calls;
    int created = 0;
    std::string failMethod;  // raise on the failNth call of this method (1-based)
    int failNth = 1;
    QStringList methods() const;
};

// Registers a recording double as "MakeCab.MakeCab.1" for the scope, restoring the real one after.
class MakerDoubleScope {
  public:
    MakerDoubleScope();
    ~MakerDoubleScope();
    MakerLog& log() { return *log_; }

  private:
    std::shared_ptr<MakerLog> log_;
    ObjectFactory previous_;
};

// Sets CabCancel, as a click on Cancel would, the first time the echo line ends with `ending`
// during the engine's message processing; or runs action instead.
class CancelWhenShown {
  public:
    CancelWhenShown(const QLabel& label, QString ending);
    CancelWhenShown(const QLabel& label, QString ending, std::function<void()> action);
    ~CancelWhenShown();
    bool fired() const;

  private:
    class Watcher;
    std::unique_ptr<Watcher> watcher_;
};

// The engine started with a label, torn down after the test.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the engine; with withLabel false the echo line is off.
    void StartEngine(bool withLabel = true);
    QString echo() const { return ShownLine(label_); }
    QLabel& label() { return *label_; }

  private:
    std::unique_ptr<QWidget> window_;
    QLabel* label_ = nullptr;
    bool started_ = false;
};

// A cabinet written by the real compressor object, holding each (source, name) pair.
void MakeCabinet(const QString& cabinetPath, const std::vector<std::pair<QString, QString>>& files);

// Sets a file's modification time (seconds since the epoch).
void SetMTime(const QString& path, qint64 seconds);
qint64 MTime(const QString& path);

}  // namespace brixamo::test
