#include "platform/RoomClient.h"

// The application's room client lives with its GStreamer sources (room/GstRoomClient.cpp).
