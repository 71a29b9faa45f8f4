// The chapter-analysis document of a long meeting (100 chapters of 10 points each, 500 turns, two
// level series of 10,000 values): decoding and encoding measured beside Qt's own parse and write of
// the same text, so that each figure reads as a ratio to its Qt side within one run.

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "shared/MeetingAnalysis.h"

using namespace tessarine;

namespace {

// Called with n from 1 to 10, so each of the five kinds comes up twice in a chapter: n = 1 and n =
// 6 both give "reflect". Odd points went well, even ones could improve. The time stays inside the
// chapter's minute: chapter 3, point 10 falls at 180 + 45 = 225, before the chapter ends at 240.
QJsonObject point(int chapter, int n) {
    static const char* kinds[] = {"judgment", "reflect", "framework", "ledger", "pattern"};
    QJsonObject p{
        {"n", n},
        {"kind", kinds[n % 5]},
        {"verdict", n % 2 ? "went_well" : "could_improve"},
        {"label", QStringLiteral("Point %1.%2").arg(chapter).arg(n)},
        {"headline", "Open with the decision you need"},
        {"body", "You started with context and the ask came four minutes in, after the numbers."},
        {"try", "Say what you want decided in the first sentence."},
        {"quote", "I wanted to walk through the roadmap before we get to hiring."},
        {"at", chapter * 60.0 + n * 4.5},
        {"also", QJsonArray{"clarity", "pace"}}};
    return p;
}

// A chapter lasts 60 seconds and a turn takes up 12, so five turn indices cover one chapter:
// chapter 3 starts at 180 and spans turns 15 to 19. The second "raised" entry has no "at" and the
// "missed" one has just a label, so decoding also meets entries with fields left out.
QJsonObject chapter(int n) {
    QJsonArray points;
    for (int i = 1; i <= 10; ++i)
        points.append(point(n, i));
    return QJsonObject{
        {"n", n},
        {"kind", "discussion"},
        {"title", QStringLiteral("Chapter %1: the roadmap and its owners").arg(n)},
        {"gist", "You proposed Friday demos and asked who would own them."},
        {"start", n * 60.0},
        {"end", n * 60.0 + 60},
        {"start_idx", n * 5},
        {"end_idx", n * 5 + 4},
        {"me_share", 0.42},
        {"verdict", n % 3 ? "could_improve" : "went_well"},
        {"judgments",
         QJsonObject{{"agenda", QJsonObject{{"type", "binary"},
                                            {"p", 0.2},
                                            {"choice", "absent"},
                                            {"level", 2},
                                            {"levels", 4},
                                            {"legend", QJsonArray{"none", "some", "clear"}}}}}},
        {"notes", QJsonArray{QJsonObject{{"text", "Roadmap first"}, {"heading", "Agenda"}}}},
        {"ledger",
         QJsonObject{
             {"raised",
              QJsonArray{
                  QJsonObject{{"label", "Friday demos"}, {"status", "clear"}, {"at", n * 60.0 + 5}},
                  QJsonObject{{"label", "Budget"}, {"status", "partial"}}}},
             {"missed", QJsonArray{QJsonObject{{"label", "Hiring plan"}}}}}},
        {"points", points}};
}

// The same text results on each call, as nothing here is random. QJsonObject keeps its keys
// sorted, so they come out in that order and not as listed here: "chapters" is written before
// "turns".
QByteArray largeDocumentText() {
    QJsonArray turns;
    // Speakers alternate with half a second between them: turn 1 is "Them", labelled S1, from 12
    // to 23.5. The labels are the keys of "speaker_names" below.
    for (int i = 0; i < 500; ++i) {
        turns.append(QJsonObject{
            {"id", QStringLiteral("t%1").arg(i)},
            {"speaker", i % 2 ? "Them" : "Me"},
            {"start", i * 12.0},
            {"end", i * 12.0 + 11.5},
            {"text", "Thanks for making time. I wanted to walk through the roadmap and the demos."},
            {"label", i % 2 ? "S1" : "S2"}});
    }
    QJsonArray chapters;
    for (int i = 1; i <= 100; ++i)
        chapters.append(chapter(i));
    QJsonArray you, them;
    // Nulls are strewn through both series at different steps, 589 in the first and 770 in the
    // second, and they coincide where i is a multiple of 221. The other values run from -30 down
    // to -35.5 and from -40 up to -31, above the floor of -60. For example, i = 18 gives -34.5 and
    // -31.
    for (int i = 0; i < 10000; ++i) {
        you.append(i % 17 == 0 ? QJsonValue(QJsonValue::Null)
                               : QJsonValue(-30.0 - (i % 23) * 0.25));
        them.append(i % 13 == 0 ? QJsonValue(QJsonValue::Null)
                                : QJsonValue(-40.0 + (i % 19) * 0.5));
    }
    const QJsonObject voice{{"available", true},
                            {"reason", "done"},
                            {"frame", 0.5},
                            {"floor", -60},
                            {"series", QJsonObject{{"you_db", you}, {"them_db", them}}}};
    // The duration matches the end of chapter 100, 100 * 60 + 60 = 6060. The attendees come in two
    // shapes, a plain string and an object, so a decoder has to deal with both.
    const QJsonObject doc{{"schema_version", 3},
                          {"pipeline_version", "chapters-2025.03.1"},
                          {"ran_at", "2025-03-04T16:02:11.482Z"},
                          {"title", "Quarterly planning"},
                          {"duration", 6060.0},
                          {"turns", turns},
                          {"speaker_names", QJsonObject{{"S1", "Dana Lee"}, {"S2", "Priya Shah"}}},
                          {"attendees", QJsonArray{"Dana Lee <dana@example.com>",
                                                   QJsonObject{{"name", "Priya Shah"}}}},
                          {"chapters", chapters},
                          {"voice", voice}};
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

// Built on first use and then shared by reference, so the benchmarks all work from the same bytes.
const QByteArray& text() {
    static const QByteArray t = largeDocumentText();
    return t;
}

// Call it after the loop, when the iteration count is complete. The encoding benchmarks also count
// the size of the source text, not of their own output, so that all the rates share one base.
void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(qint64(state.iterations()) * text().size());
}

// The Qt side: parsing the text into Qt's objects.
void BM_QtFromJson(benchmark::State& state) {
    // DoNotOptimize keeps the compiler from dropping a parse whose result goes unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(text()));
    setBytes(state);
}
BENCHMARK(BM_QtFromJson)->Unit(benchmark::kMillisecond);

// The typed decode from Qt's already parsed object (a backend row).
void BM_DecodeFromQtObject(benchmark::State& state) {
    // Parsed outside the loop, so the figure leaves out Qt's parse; add BM_QtFromJson to it for
    // the whole way from text to typed document.
    const QJsonObject parsed = QJsonDocument::fromJson(text()).object();
    for (auto _ : state)
        benchmark::DoNotOptimize(MeetingAnalysis::fromJson(parsed));
    setBytes(state);
}
BENCHMARK(BM_DecodeFromQtObject)->Unit(benchmark::kMillisecond);

// The typed decode straight from the text through simdjson (a meeting file).
void BM_DecodeFromText(benchmark::State& state) {
    // Starts from the raw text in each iteration, so it compares directly with BM_QtFromJson.
    for (auto _ : state)
        benchmark::DoNotOptimize(MeetingAnalysis::fromJsonText(text()));
    setBytes(state);
}
BENCHMARK(BM_DecodeFromText)->Unit(benchmark::kMillisecond);

// The Qt side of encoding: writing the parsed object out as text.
void BM_QtToJson(benchmark::State& state) {
    // The parse is setup; the loop times the writer alone.
    const QJsonDocument parsed = QJsonDocument::fromJson(text());
    for (auto _ : state)
        benchmark::DoNotOptimize(parsed.toJson(QJsonDocument::Compact));
    setBytes(state);
}
BENCHMARK(BM_QtToJson)->Unit(benchmark::kMillisecond);

// The document's encoding into the object a meeting embeds.
void BM_Encode(benchmark::State& state) {
    // Decoded once beforehand. The loop stops at the QJsonObject, so no text is written in this
    // figure.
    const MeetingAnalysis d = MeetingAnalysis::fromJsonText(text());
    for (auto _ : state)
        benchmark::DoNotOptimize(d.toJson());
    setBytes(state);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// Qt's writer alone, on the object the encoding built.
void BM_QtToJsonOfEncoded(benchmark::State& state) {
    // This object has been through the typed document, so it holds what toJson() produces, which
    // need not match the source text field for field.
    const QJsonDocument encoded(MeetingAnalysis::fromJsonText(text()).toJson());
    for (auto _ : state)
        benchmark::DoNotOptimize(encoded.toJson(QJsonDocument::Compact));
    setBytes(state);
}
BENCHMARK(BM_QtToJsonOfEncoded)->Unit(benchmark::kMillisecond);

// The encoding as a meeting file gets it: the object, then its text.
void BM_EncodeToText(benchmark::State& state) {
    const MeetingAnalysis d = MeetingAnalysis::fromJsonText(text());
    // Both steps run in each iteration, so the time should come near the sum of BM_Encode and
    // BM_QtToJsonOfEncoded.
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument(d.toJson()).toJson(QJsonDocument::Compact));
    setBytes(state);
}
BENCHMARK(BM_EncodeToText)->Unit(benchmark::kMillisecond);

}  // namespace
