// What one voice-moments poll costs the GUI thread: the fetched row parsed and its voice part
// read (the poll's check then compares and keeps it), for the voice part of a two-hour meeting
// and for a hostile one of a million level entries. The frame budget is 16 ms.

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "foundation/Base64.h"
#include "meetings/MeetingPayloads.h"
#include "voice/AudioClipper.h"
#include "voice/VoiceMomentsService.h"

using namespace tessarine;

namespace {

QByteArray row(int entries, int markers) {
    QJsonArray you, them, marks;
    for (int i = 0; i < entries; ++i) {
        you.append(i % 3 ? QJsonValue(-30.0 - (i % 17) * 0.1) : QJsonValue(QJsonValue::Null));
        them.append(i % 3 ? QJsonValue(QJsonValue::Null) : QJsonValue(-41.5 + (i % 9) * 0.1));
    }
    for (int i = 0; i < markers; ++i) {
        marks.append(QJsonObject{
            {"kind", "pace"},
            {"name", "Fastest turn"},
            {"verdict", "against"},
            {"at", 60.0 * i},
            {"end", 60.0 * i + 12},
            {"headline", "You sped up"},
            {"how_you_sounded", "Hurried."},
            {"how_they_heard", "Hard to follow."},
            {"next_time", "Slow down."},
            {"one_liner", "Fast"},
            {"chips", QJsonArray{QJsonObject{{"label", "Pace"}, {"value", "190 wpm"}}}}});
    }
    const QJsonObject voice{{"available", true},
                            {"frame", 0.5},
                            {"floor", -62.4},
                            {"has_them_track", true},
                            {"series", QJsonObject{{"you_db", you}, {"them_db", them}}},
                            {"markers", marks}};
    return QJsonDocument(QJsonObject{{"voice", voice},
                                     {"ran_at", "2025-03-04T10:30:00Z"},
                                     {"updated_at", "2025-03-04T10:35:00.123+00:00"}})
        .toJson(QJsonDocument::Compact);
}

void pollRow(benchmark::State& state) {
    const QByteArray text = row(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        benchmark::DoNotOptimize(VoiceStatusRow::fromJson(object));
    }
    state.counters["row_bytes"] = double(text.size());
}

// The parse alone: what the backend client does with the reply before the store sees it.
void pollRowParse(benchmark::State& state) {
    const QByteArray text = row(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(text).object());
}

// A 30 s moment clip in the process, its set-up (the converter's library) already done; the
// source is voice_service_run's fixture (VOICE_BENCH_DIR, default /tmp/vsbench).
void momentClip(benchmark::State& state) {
    const QString dir = qEnvironmentVariable("VOICE_BENCH_DIR", QStringLiteral("/tmp/vsbench"));
    const QString source = dir + QStringLiteral("/moment.wav");
    try {
        (void)AudioClipper::clip(source, 12.5, 42.5);
    } catch (const std::exception& e) {
        return state.SkipWithError(e.what());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(AudioClipper::clip(source, 12.5, 42.5));
}

// The request body of a two-hour meeting from its encoded clips (18 MB of base64), and the
// clips' base64 itself, beside Qt's own encoder.
void requestBody(benchmark::State& state) {
    VoiceMomentsPayload payload;
    for (int n = 1; n <= 6; ++n)
        payload.clips.push_back(
            {n, 540.0 * (n - 1), 540.0 * n, "audio/mp4", QByteArray(3145728, 'A')});
    payload.measurements.series.youDb.assign(14401, -30.5);
    payload.measurements.series.themDb.assign(14401, std::nullopt);
    payload.measurements.series.pitch.assign(14401, 1.5);
    payload.measurements.series.rate.assign(14401, 150);
    payload.measurements.turns.resize(300);
    for (auto _ : state)
        benchmark::DoNotOptimize(VoiceMomentsService::requestBody(QUuid(), std::nullopt, payload));
}

QByteArray clipBytes() {
    QByteArray raw(2359296 * 6, Qt::Uninitialized);
    for (qsizetype i = 0; i < raw.size(); ++i)
        raw[i] = char(i * 7919 >> 3);
    return raw;
}
void base64(benchmark::State& state) {
    const QByteArray raw = clipBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(base64Encoded(raw));
}
void base64Qt(benchmark::State& state) {
    const QByteArray raw = clipBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(raw.toBase64());
}

}  // namespace

BENCHMARK(requestBody)->Unit(benchmark::kMillisecond);
BENCHMARK(base64)->Unit(benchmark::kMillisecond);
BENCHMARK(base64Qt)->Unit(benchmark::kMillisecond);
BENCHMARK(momentClip)->Unit(benchmark::kMillisecond);
BENCHMARK(pollRowParse)->Args({14401, 12})->Args({1000000, 10000})->Unit(benchmark::kMillisecond);
// Two hours at 0.5 s a frame with 12 moments; then a million entries and 10,000 markers.
BENCHMARK(pollRow)->Args({14401, 12})->Args({1000000, 10000})->Unit(benchmark::kMillisecond);
