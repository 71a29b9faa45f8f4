#pragma once

#include "meetings/MeetingServices.h"

namespace tessarine {

class BackendClient;

// The meeting store's operations over the subsystems the application joins: the analysis and
// voice kickoffs on `client`'s edge functions, the voice work on this machine and the seeded
// demo content; the on-device insights, the user's context and the notes-app importer stay
// unavailable until the caller fills them in.
MeetingStoreServices meetingServicesOnBackend(BackendClient& client);

}  // namespace tessarine
