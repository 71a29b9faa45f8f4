// libFuzzer target of the signalling decoder: any bytes from a room server (or a client, for the
// loopback room) decode to a message or a SignalDecodeError, and what decodes encodes again and
// reads back the same.

#include <cstdint>
#include <cstdlib>

#include "platform/room/SignalMessages.h"

using namespace tessarine::room;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const SignalResponse response = decodeResponse(bytes);
        if (decodeResponse(encodeResponse(response)) != response &&
            !std::holds_alternative<UnknownMessage>(response))
            std::abort();
    } catch (const SignalDecodeError&) {
    }
    try {
        const SignalRequest request = decodeRequest(bytes);
        if (decodeRequest(encodeRequest(request)) != request &&
            !std::holds_alternative<UnknownMessage>(request))
            std::abort();
    } catch (const SignalDecodeError&) {
    }
    return 0;
}
