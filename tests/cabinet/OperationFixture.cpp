// SPDX-License-Identifier: MIT
#include "cabinet/OperationFixture.h"

#include <sys/stat.h>
#include <utime.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>

#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"
#include "platform/desktop/Services.h"
#include "platform/system/RaisedError.h"
#include "platform/system/modApi.h"

namespace brixamo::test {

QStringList MakerLog::methods() const {
    QStringList names;
    for (const MakerCall& call : calls) names << QString::fromStdString(call.method);
    return names;
}

namespace {

class MakerDouble : public AutomationObject {
  public:
    explicit MakerDouble(std::shared_ptr<MakerLog> log) : log_(std::move(log)) { ++log_->created; }

    Variant Invoke(std::string_view method, const VariantList& args) override {
        const QString echo = ShownLine(qobject_cast<QLabel*>(WidgetOf(cabstate::CabLabel)));
        log_->calls.push_back({std::string(method), args, echo});
        if (method == log_->failMethod && ++seen_ == log_->failNth) {
            throw RaisedError(-7, "the double refused " + std::string(method));
        }
        return {};
    }

  private:
    std::shared_ptr<MakerLog> log_;
    int seen_ = 0;
};

}  // namespace

QString ShownLine(const QLabel* label) {
    if (!label) return {};
    // The label shows the latest line at its next paint; a test looks as that paint would.
    ShowPendingCaption(const_cast<QLabel*>(label));
    return label->text();
}

MakerDoubleScope::MakerDoubleScope() : log_(std::make_shared<MakerLog>()) {
    previous_ =
        RegisterObjectFactory(kMakeCabProgId, [log = log_] { return std::make_unique<MakerDouble>(log); });
}

MakerDoubleScope::~MakerDoubleScope() {
    RegisterObjectFactory(kMakeCabProgId, previous_);
}

// Re-posts itself so that it runs once in every pass of message processing, and looks at the line.
class CancelWhenShown::Watcher : public QObject {
  public:
    Watcher(const QLabel& label, QString ending, std::function<void()> action)
        : label_(label), ending_(std::move(ending)), action_(std::move(action)) {
        Post();
    }
    bool fired = false;

  protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        if (ShownLine(&label_).endsWith(ending_)) {
            action_();
            fired = true;
        } else {
            Post();
        }
        return true;
    }

  private:
    void Post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
    const QLabel& label_;
    QString ending_;
    std::function<void()> action_;
};

CancelWhenShown::CancelWhenShown(const QLabel& label, QString ending)
    : CancelWhenShown(label, std::move(ending), [] { CabCancel = true; }) {}
CancelWhenShown::CancelWhenShown(const QLabel& label, QString ending, std::function<void()> action)
    : watcher_(std::make_unique<Watcher>(label, std::move(ending), std::move(action))) {}
CancelWhenShown::~CancelWhenShown() = default;
bool CancelWhenShown::fired() const {
    return watcher_->fired;
}

void EngineTest::SetUp() {
    window_ = std::make_unique<QWidget>();
    label_ = new QLabel(window_.get());
    label_->resize(6000, 20);  // wide enough for every path of a test, so none is shortened
    CabCancel = false;
}

void EngineTest::StartEngine(bool withLabel) {
    ASSERT_TRUE(CabInit(withLabel ? LabelRef(HandleOf(label_)) : LabelRef()));
    started_ = true;
}

void EngineTest::TearDown() {
    if (started_) CabTerminate();
    CabCancel = false;
    QCoreApplication::processEvents();
}

void MakeCabinet(const QString& cabinetPath, const std::vector<std::pair<QString, QString>>& files) {
    ObjectRef maker = CreateObject(kMakeCabProgId);
    maker->Invoke("CreateCab", {cabinetPath.toStdString(), false, false, false});
    for (const auto& [source, name] : files)
        maker->Invoke("AddFile", {source.toStdString(), name.toStdString()});
    maker->Invoke("CloseCab", {});
}

void SetMTime(const QString& path, qint64 seconds) {
    struct utimbuf times {};
    times.actime = static_cast<time_t>(seconds);
    times.modtime = static_cast<time_t>(seconds);
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0) << path.toStdString();
}

qint64 MTime(const QString& path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return st.st_mtime;
}

}  // namespace brixamo::test
