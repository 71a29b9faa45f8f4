#include "localai/OnDeviceEngine.h"

#include "foundation/Error.h"
#include "foundation/Fftw.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

// The engine lives in the module libtessarine_ondevice.so (localai/ondevice): the speech library
// and LibTorch under it are some hundred megabytes of shared libraries that only a loaded model
// needs. The hub's transfers live in libtessarine_modelhub.so (localai/modelhub), which links the
// library's hub client alone (libcurl): a download, or a set-up that fails to download, opens
// that one. Each is opened with its first use and kept for the rest of the run.

namespace tessarine::OnDevice {

namespace {

const Logger onDeviceLog{u"OnDevice"};

template <typename Object>
struct Opened {
    Object* object = nullptr;
    QString error;

    static Opened failed(const QString& reason) {
        Opened o;
        o.error = QStringLiteral("On-device transcription is not available: ") + reason;
        onDeviceLog(o.error);
        return o;
    }
};

template <typename Object>
Opened<Object> open(const QString& module, const char* entry) {
    QString error;
    using Make = Object* (*)();
    const auto make = reinterpret_cast<Make>(Paths::moduleEntry(module, entry, error));
    if (!make)
        return Opened<Object>::failed(error);
    return {make(), {}};
}

template <typename Object>
Object* objectOf(const Opened<Object>& module, QString* error) {
    if (!module.object && error)
        *error = module.error;
    return module.object;
}

}  // namespace

Downloads* downloads(QString* error) {
    static const Opened<Downloads> module =
        open<Downloads>(QStringLiteral("tessarine_modelhub"), "tessarineModelHubDownloads");
    return objectOf(module, error);
}

Engine* engine(QString* error) {
    static const Opened<Engine> module = [] {
        // The module's spectrograms plan with the application's FFTW: its planner is made
        // thread-safe before the module is mapped, so none of the module's code meets the call.
        try {
            Fftw::ensureThreadSafePlanner();
        } catch (const Error& error) {
            return Opened<Engine>::failed(error.description());
        }
        return open<Engine>(QStringLiteral("tessarine_ondevice"), "tessarineOnDeviceEngine");
    }();
    return objectOf(module, error);
}

}  // namespace tessarine::OnDevice
