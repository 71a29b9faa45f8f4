// libFuzzer target for the reader of the chat function's event stream: any bytes as a body, cut
// into lines the way the HTTP layer cuts them (LF, CR or CR LF), every event decoded. Nothing may
// crash, hang or grow past the reader's cap.

#include <cstddef>
#include <cstdint>

#include "chat/ChatService.h"
#include "chat/ChatStreamEvent.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView body(reinterpret_cast<const char*>(data), qsizetype(size));
    ChatEventReader reader(64 * 1024);
    qsizetype start = 0;
    try {
        for (qsizetype i = 0; i < body.size(); ++i) {
            if (body[i] != '\n' && body[i] != '\r')
                continue;
            (void)reader.line(body.sliced(start, i - start));
            if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
        if (start < body.size())
            (void)reader.line(body.sliced(start));
        (void)reader.finish();
    } catch (const ChatServiceError&) {
        // An event over the cap ends the stream: the expected outcome for such input.
    }
    return 0;
}
