// The entry of the model hub's module (libtessarine_modelhub.so, opened by OnDevice::downloads()).

#include "localai/modelhub/HubDownloads.h"

extern "C" Q_DECL_EXPORT tessarine::OnDevice::Downloads* tessarineModelHubDownloads() {
    // Never freed: a transfer may still run on a worker while the process ends.
    static auto* const downloads = new tessarine::OnDevice::HubDownloads();
    return downloads;
}
