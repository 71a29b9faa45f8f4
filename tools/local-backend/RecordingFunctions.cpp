/*
 * Stands in for a speech and summary service with canned answers that follow from the input. A
 * transcription request is decoded from base64, parsed as a WAV and searched for loud stretches,
 * and each stretch becomes one text segment; summaries and titles are cut from the transcript they
 * are given. Accepted requests are kept in lists in arrival order, so a test can look at what was
 * sent, while refused ones return before they are recorded. Overlap is worked out afterwards from
 * the times stored with the transcription calls.
 */
#include "RecordingFunctions.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace tessarine::localbackend {

namespace {

// Milliseconds since the first call in this process. The clock is monotonic, so a change of the
// system time cannot reorder calls; the values mean something only when compared with each other.
qint64 nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// The samples of a WAV as one channel (the average of all), with its rate and channels.
struct Wav {
    double sampleRate = 0;
    // Zero until a "fmt " chunk has been read, which is how parseWav notices sample data that
    // comes before its format.
    int channels = 0;
    std::vector<float> mono;
};

// Copied with memcpy because a chunk can start at an address that is not aligned for the integer.
// The caller makes sure the bytes are there.
std::uint32_t le32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint16_t le16(const char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Walks the chunks after the 12-byte RIFF header, remembers the format and converts the first
// "data" chunk it meets. Other chunks are stepped over. Gives nullopt for another container, an
// unsupported sample format or a file without sample data.
std::optional<Wav> parseWav(const QByteArray& bytes) {
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;
    Wav wav;
    int format = 0, bits = 0;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        // Held in 64 bits so that adding a size near the 32-bit limit to the position does not
        // wrap around.
        const qint64 size = le32(bytes.constData() + at + 4);
        const qsizetype payload = at + 8;
        if (id == "fmt " && size >= 16 && payload + 16 <= bytes.size()) {
            format = le16(bytes.constData() + payload);
            wav.channels = le16(bytes.constData() + payload + 2);
            wav.sampleRate = le32(bytes.constData() + payload + 4);
            bits = le16(bytes.constData() + payload + 14);
            if (format == 0xFFFE && size >= 26)
                format = le16(bytes.constData() + payload + 24);
        } else if (id == "data") {
            // Two layouts are read: format 1 with 16-bit integers and format 3 with 32-bit floats.
            if (wav.channels <= 0 || !((format == 1 && bits == 16) || (format == 3 && bits == 32)))
                return std::nullopt;
            const int bytesPerFrame = wav.channels * bits / 8;
            // The declared size can be larger than what arrived, so it is cut to the bytes
            // present. A header that declares 1000 bytes with 400 present gives, for 16-bit stereo
            // at 4 bytes a frame, 100 frames; an incomplete last frame is dropped by the division.
            const qint64 available = std::min<qint64>(size, bytes.size() - payload);
            const qint64 frames = available / bytesPerFrame;
            wav.mono.resize(size_t(frames));
            for (qint64 f = 0; f < frames; ++f) {
                float sum = 0;
                for (int c = 0; c < wav.channels; ++c) {
                    const char* p =
                        bytes.constData() + payload + f * bytesPerFrame + c * (bits / 8);
                    if (bits == 16) {
                        // Scales to -1.0 up to just under 1.0, the range that float samples
                        // normally use, so one loudness threshold serves both formats.
                        sum += float(std::int16_t(le16(p))) / 32768.0f;
                    } else {
                        float v;
                        std::memcpy(&v, p, 4);
                        sum += v;
                    }
                }
                wav.mono[size_t(f)] = sum / float(wav.channels);
            }
            return wav;
        }
        // RIFF pads a chunk of odd size with one byte that its size leaves out: after 5 bytes of
        // payload the next chunk begins 6 bytes on.
        at = payload + size + (size & 1);
    }
    return std::nullopt;
}

// (start, end) in seconds of every run of loud 10-ms windows; runs less than 0.3 s apart join.
std::vector<std::pair<double, double>> loudStretches(const Wav& wav, float threshold) {
    std::vector<std::pair<double, double>> out;
    // At 16000 Hz a window is 160 samples. The minimum of one keeps the loop moving for rates
    // below 100, where the division gives zero.
    const auto window = std::max<size_t>(1, size_t(wav.sampleRate / 100));
    for (size_t start = 0; start < wav.mono.size(); start += window) {
        const size_t end = std::min(wav.mono.size(), start + window);
        double sum = 0;
        for (size_t i = start; i < end; ++i)
            sum += double(wav.mono[i]) * wav.mono[i];
        // The last window may be shorter, so the mean is taken over its real length. A level equal
        // to the threshold counts as quiet.
        if (std::sqrt(sum / double(end - start)) <= threshold)
            continue;
        const double a = double(start) / wav.sampleRate, b = double(end) / wav.sampleRate;
        // A stretch ending at 0.50 s and a loud window starting at 0.70 s become one stretch, with
        // the pause inside it; a window starting at 0.90 s opens a new one.
        if (!out.empty() && a - out.back().second < 0.3)
            out.back().second = b;
        else
            out.emplace_back(a, b);
    }
    return out;
}

}  // namespace

// The handlers capture `this`, so the object has to stay at the same address for as long as the
// backend may call them.
RecordingFunctions::RecordingFunctions(LocalBackend& backend) {
    backend.registerFunction(QStringLiteral("transcription-realtime-file"),
                             [this](const FunctionRequest& r) { return transcribe(r); });
    backend.registerFunction(QStringLiteral("meeting-summarize"),
                             [this](const FunctionRequest& r) { return summarize(r); });
    backend.registerFunction(QStringLiteral("meeting-title"),
                             [this](const FunctionRequest& r) { return title(r); });
}

// The number of open requests rises only when one arrives, so it is enough to count at each
// arrival. The answer time is excluded: calls open over 0-100, 50-150 and 100-200 ms give 2,
// because the first is over when the third arrives.
int RecordingFunctions::maxConcurrentTranscriptions() const {
    int most = 0;
    for (const TranscriptionCall& a : calls_) {
        int open = 0;
        for (const TranscriptionCall& b : calls_)
            open += b.receivedMs <= a.receivedMs && a.receivedMs < b.answeredMs;
        most = std::max(most, open);
    }
    return most;
}

Response RecordingFunctions::transcribe(const FunctionRequest& request) {
    if (!request.user)
        return failure(401, QStringLiteral("Not signed in"));
    const QJsonObject body = request.json.toObject();
    const QJsonValue audio = body.value(u"audio_base64"), speaker = body.value(u"speaker"),
                     session = body.value(u"session_id"), locale = body.value(u"locale"),
                     offset = body.value(u"offset_seconds"), rate = body.value(u"sample_rate"),
                     channels = body.value(u"channels");
    if (!audio.isString() || !speaker.isString() || !session.isString() || !locale.isString() ||
        !offset.isDouble() || !rate.isDouble() || !channels.isDouble())
        return failure(400, QStringLiteral("The request is missing a field."));
    if (speaker.toString() != u"me" && speaker.toString() != u"them")
        return failure(400, QStringLiteral("Unknown speaker."));
    // Strict decoding makes a stray character an error; the default mode would skip it and hand
    // damaged audio to the parser.
    const auto decoded = QByteArray::fromBase64Encoding(audio.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const std::optional<Wav> wav = decoded ? parseWav(*decoded) : std::nullopt;
    if (!wav)
        return failure(400, QStringLiteral("The audio is not a WAV file."));
    // The request repeats what the WAV header says, and the two must agree exactly.
    if (wav->sampleRate != rate.toDouble() || wav->channels != channels.toInt())
        return failure(400, QStringLiteral("The audio does not match sample_rate and channels."));

    const double start = offset.toDouble();
    QJsonArray segments;
    for (const auto& [from, to] : loudStretches(*wav, loudness)) {
        const double at = start + from;
        segments.append(QJsonObject{
            {QStringLiteral("text"),
             localRun ? spokenText(at, to - from) : QStringLiteral("speech@%1").arg(at, 0, 'f', 2)},
            {QStringLiteral("start_time"), from},
            {QStringLiteral("duration"), to - from}});
    }
    // Filled by position, so the order has to follow the fields of TranscriptionCall.
    TranscriptionCall call{session.toString(),
                           speaker.toString(),
                           start,
                           rate.toDouble(),
                           channels.toInt(),
                           double(wav->mono.size()) / wav->sampleRate,
                           nowMs(),
                           0};
    // The end is computed in advance, because the wait itself is left to the response's delayMs.
    // Both must use the same latency, or the overlap count would not match the answers.
    call.answeredMs = call.receivedMs + transcriptionLatencyMs;
    calls_.append(call);
    Response response = Response::json(200, QJsonObject{{QStringLiteral("segments"), segments}});
    response.delayMs = transcriptionLatencyMs;
    return response;
}

QString RecordingFunctions::spokenText(double at, double seconds) {
    // Meeting talk, each line with a filler word, so the insights find some.
    static const char* const lines[] = {
        "So, um, I think we should start with the launch plan for next month.",
        "The checkout numbers look better, like, much better than in the spring.",
        "Um, can we agree on who owns the rollout and the support rota?",
        "I'd like to, you know, keep the scope small and ship the first part early.",
        "So the main risk is the data migration, and we have a fallback for it.",
        "Uh, the design review is on Thursday, and the team has the mock-ups ready.",
        "Basically we need two more people on payments before the summer.",
        "Right, so let's write down the next steps and who does what by Friday.",
    };
    constexpr qsizetype count = qsizetype(sizeof lines / sizeof *lines);
    // A line for every three seconds of speech or part of them: a minute of talk with its pauses
    // still passes the 150 words a meeting needs for coaching.
    const double span = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 3600.0) : 0.0;
    // Seven seconds give ceil(7 / 3) = 3 lines, and zero seconds still give one. The clamp to an
    // hour limits the result to 1200 lines.
    const qsizetype n = std::max<qsizetype>(1, qsizetype(std::ceil(span / 3)));
    const qsizetype first =
        std::isfinite(at) && at > 0 ? qsizetype(std::fmod(std::floor(at), double(count))) : 0;
    QStringList out;
    for (qsizetype i = 0; i < n; ++i)
        out << QString::fromUtf8(lines[(first + i) % count]);
    return out.join(u' ');
}

Response RecordingFunctions::summarize(const FunctionRequest& request) {
    if (!request.user)
        return failure(401, QStringLiteral("Not signed in"));
    const QJsonObject body = request.json.toObject();
    // Both fields must be strings, but either may be empty; an empty one changes the text of the
    // summary below.
    if (!body.value(u"transcript").isString() || !body.value(u"notes").isString())
        return failure(400, QStringLiteral("transcript and notes are required"));
    summaries_.append(body);
    // Joins all whitespace, line breaks included, into single spaces, so a transcript of blanks
    // counts as empty. The notes are added later as they came, without this or the length limit.
    const QString transcript = body.value(u"transcript").toString().simplified();
    QString summary = transcript.isEmpty()
                          ? QStringLiteral("Nothing was said.")
                          : QStringLiteral("## Summary\n\n") + transcript.left(280);
    if (!body.value(u"notes").toString().isEmpty())
        summary += QStringLiteral("\n\n## Notes\n\n") + body.value(u"notes").toString();
    return Response::json(200, QJsonObject{{QStringLiteral("summary"), summary}});
}

Response RecordingFunctions::title(const FunctionRequest& request) {
    if (!request.user)
        return failure(401, QStringLiteral("Not signed in"));
    const QJsonObject body = request.json.toObject();
    if (!body.value(u"transcript").isString())
        return failure(400, QStringLiteral("transcript is required"));
    titles_.append(body);
    // The first words that were said, without the speaker names.
    static const QRegularExpression speakers(QStringLiteral("(^|\\n)(Me|Them): "));
    // Speaker names are removed at the start of a line only. "Me: Hello there\nThem: Hi" leaves
    // the words Hello, there and Hi, and at most six of them form the title.
    QStringList words = body.value(u"transcript")
                            .toString()
                            .replace(speakers, QStringLiteral(" "))
                            .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const QString title =
        words.isEmpty() ? QStringLiteral("Untitled meeting") : words.mid(0, 6).join(u' ');
    return Response::json(200, QJsonObject{{QStringLiteral("title"), title}});
}

}  // namespace tessarine::localbackend
