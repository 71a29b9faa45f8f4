// The entry of the on-device module (libtessarine_ondevice.so, opened by OnDevice::engine()).

#include "localai/ondevice/ParakeetEngine.h"

extern "C" Q_DECL_EXPORT tessarine::OnDevice::Engine* tessarineOnDeviceEngine() {
    // Never freed: recognisers and sessions made by it may outlive any owner the module has.
    static auto* const engine = new tessarine::OnDevice::ParakeetEngine();
    return engine;
}
