#include "localai/OnDeviceEngine.h"

#include <mutex>

#include "foundation/Error.h"
#include "foundation/Fftw.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

// The engine lives in the module libtessarine_ondevice.so (localai/ondevice): the speech library
// and LibTorch under it are some hundred megabytes of shared libraries that only on-device
// transcription needs. It is opened with the first use and kept for the rest of the run.

namespace tessarine::OnDevice {

namespace {

const Logger log{u"OnDevice"};

struct Opened {
    Engine* engine = nullptr;
    QString error;
};

const Opened& opened() {
    static const Opened module = [] {
        Opened o;
        // The module's spectrograms plan with the application's FFTW: its planner is made
        // thread-safe before the module is mapped, so none of the module's code meets the call.
        try {
            Fftw::ensureThreadSafePlanner();
        } catch (const Error& error) {
            o.error =
                QStringLiteral("On-device transcription is not available: ") + error.description();
            log(o.error);
            return o;
        }
        using Make = Engine* (*)();
        const auto make = reinterpret_cast<Make>(Paths::moduleEntry(
            QStringLiteral("tessarine_ondevice"), "tessarineOnDeviceEngine", o.error));
        if (!make) {
            o.error = QStringLiteral("On-device transcription is not available: ") + o.error;
            log(o.error);
            return o;
        }
        o.engine = make();
        return o;
    }();
    return module;
}

}  // namespace

Engine* engine(QString* error) {
    const Opened& module = opened();
    if (!module.engine && error)
        *error = module.error;
    return module.engine;
}

}  // namespace tessarine::OnDevice
