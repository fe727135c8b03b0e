// SPDX-License-Identifier: MIT
#include "WalkRecorder.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>

namespace brixamo::test {

QStringList WalkRecorder::names() const {
    QStringList out;
    for (const WalkEvent& e : events) {
        if (e.notification == SPFILENOTIFY_FILEINCABINET) out << e.name;
    }
    return out;
}

std::int32_t WalkRecorder::walk(const QString& cabinet) {
    return SetupIterateCabinetA(cabinet.toLocal8Bit().constData(), 0, &recorderCallback,
                                reinterpret_cast<std::uintptr_t>(this));
}

std::uint32_t recorderCallback(std::uintptr_t context, std::uint32_t notification, std::uintptr_t param1,
                               std::uintptr_t param2) {
    auto& r = *reinterpret_cast<WalkRecorder*>(context);
    switch (notification) {
        case SPFILENOTIFY_FILEINCABINET: {
            auto& info = *reinterpret_cast<FILE_IN_CABINET_INFO_A*>(param1);
            const QString name = QString::fromLocal8Bit(info.NameInCabinet);
            r.events.push_back({notification, name});
            r.files.push_back(info);
            const std::uint32_t answer = r.decide ? r.decide(info) : r.answer;
            if (answer == FILEOP_DOIT && r.fillTarget && info.FullTargetName[0] == 0) {
                const QByteArray target = (r.root.isEmpty() ? name : r.root + "/" + name).toLocal8Bit();
                QDir().mkpath(QFileInfo(QString::fromLocal8Bit(target)).path());
                std::strncpy(info.FullTargetName, target.constData(), MAX_PATH - 1);
            }
            return answer;
        }
        case SPFILENOTIFY_FILEEXTRACTED: {
            const auto& paths = *reinterpret_cast<const FILEPATHS_A*>(param1);
            r.events.push_back({notification, QString::fromLocal8Bit(paths.Target)});
            return NO_ERROR;
        }
        case SPFILENOTIFY_NEEDNEWCABINET: {
            const auto& info = *reinterpret_cast<const CABINET_INFO_A*>(param1);
            r.events.push_back({notification, QString::fromLocal8Bit(info.CabinetFile)});
            if (r.onNeedCabinet) r.onNeedCabinet(reinterpret_cast<char*>(param2));
            return r.needCabinetAnswer;
        }
        default: {
            const auto& info = *reinterpret_cast<const CABINET_INFO_A*>(param1);
            r.events.push_back({notification, QString::fromLocal8Bit(info.CabinetFile)});
            return NO_ERROR;
        }
    }
}

}  // namespace brixamo::test
