// SPDX-License-Identifier: MIT
// Start-up and release of the engine: the compressor, the iteration service, the echo label and the
// version gate.
#include <array>
#include <exception>

#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"
#include "platform/components/SetupApi.h"
#include "platform/system/modApi.h"
#include "util/modApiSystem.h"

namespace brixamo {

using namespace cabstate;

namespace {

// The engine was built for the services of these versions only, checked in this order.
constexpr std::array<const char*, 3> kAcceptedVersions = {"5.1", "5.2", "5.0"};

struct StepFailed {};

void requireStep(bool ok) {
    if (!ok) throw StepFailed{};
}

bool isAcceptedVersion(const std::string& version) {
    for (const char* accepted : kAcceptedVersions)
        if (version == accepted) return true;
    return false;
}

}  // namespace

bool CabInit(const LabelRef& label) {
    // Each step that fails ends start-up at once; what the steps before it set stays set.
    try {
        ObjectRef maker = CreateObject(kMakeCabProgId);
        CabMaker = std::move(maker);

        // Reaching the service is all this call is for; its result says nothing here.
        const SetupIterateCabinetProc iterate = LoadSetupIterateCabinet();
        requireStep(iterate != nullptr);
        iterate(nullptr, 0, nullptr, 0);

        CabLabel = label;
        if (label.isGiven()) {
            CabEchoOn = true;
            // Text is measured on the label's window, whose font the label shares.
            CabLabelWidth = label.width();
            const HDC dc = label.parentDC();
            requireStep(dc != 0);
            CabLabelDC = dc;
        } else {
            CabEchoOn = false;
        }

        CabOSVersion = OSVersion();
        return isAcceptedVersion(CabOSVersion);
    } catch (const StepFailed&) {
    } catch (const std::exception&) {
    }
    return false;
}

void CabTerminate() {
    CabMaker.reset();
    CabLabel = {};
    CabOSVersion.clear();
    CabTarget.clear();
    CabEchoPrefix.clear();
}

}  // namespace brixamo
