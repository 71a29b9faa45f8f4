// The entry of the room module (libtessarine_room.so, opened by applicationRoomClient): the
// application's client, with its settings from the environment and user defaults.

#include "platform/room/GstRoomClient.h"

// The caller owns the client.
extern "C" Q_DECL_EXPORT tessarine::RoomClient* tessarineRoomClient() {
    return new tessarine::room::GstRoomClient();
}
