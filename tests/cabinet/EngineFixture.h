// SPDX-License-Identifier: MIT
#pragma once
// A clean engine for each test: the module state reset, a compressor double registered under the
// compressor's ProgID, the iteration service reachable and the 5.1 version reported.

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"
#include "platform/components/Automation.h"
#include "platform/components/SetupApi.h"
#include "platform/system/modApi.h"

namespace brixamo::test {

// Records the methods called on it; dropping it is observable through a weak reference.
class RecordingMaker : public AutomationObject {
  public:
    Variant Invoke(std::string_view method, const VariantList&) override {
        calls << QString::fromUtf8(method.data(), static_cast<qsizetype>(method.size()));
        return {};
    }
    QStringList calls;
};

inline void resetEngineState() {
    using namespace cabstate;
    CabCancel = false;
    CabMaker.reset();
    CabLabel = nullptr;
    CabLabelWidth = 0;
    CabLabelDC = 0;
    CabEchoOn = false;
    CabOSVersion.clear();
    CabTarget.clear();
    CabEchoPrefix.clear();
    CabFolderFailed = false;
    CabFileTotal = 0;
}

// Reports version as the running system's ("" for a query that fails).
inline void injectVersion(const QString& version) {
    if (version.isEmpty()) {
        SetVersionQuery([](OSVERSIONINFOA*) { return 0; });
        return;
    }
    const QStringList parts = version.split(u'.');
    const std::uint32_t major = parts.value(0).toUInt(), minor = parts.value(1).toUInt();
    SetVersionQuery([major, minor](OSVERSIONINFOA* info) {
        info->dwMajorVersion = major;
        info->dwMinorVersion = minor;
        return 1;
    });
}

class EngineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        resetEngineState();
        previousFactory_ = RegisterObjectFactory(kMakeCabProgId, [this] {
            auto maker = std::make_unique<RecordingMaker>();
            lastMaker = maker.get();
            ++makersCreated;
            return maker;
        });
        SetSetupApiReachable(true);
        SetVersionQuery({});
    }
    void TearDown() override {
        resetEngineState();
        RegisterObjectFactory(kMakeCabProgId, previousFactory_);
        SetSetupApiReachable(true);
        SetVersionQuery({});
    }
    void unregisterMaker() { RegisterObjectFactory(kMakeCabProgId, {}); }

    RecordingMaker* lastMaker = nullptr;
    int makersCreated = 0;

  private:
    ObjectFactory previousFactory_;
};

}  // namespace brixamo::test
