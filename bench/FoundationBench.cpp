#include <benchmark/benchmark.h>

#include <QJsonDocument>

#include "foundation/Json.h"

// Row decoding reads every date of every meeting row; keep the lenient parser cheap.
static void BM_ParseIso8601(benchmark::State& state) {
    const QString text = QStringLiteral("2026-05-01T10:00:00.123456+02:00");
    for (auto _ : state)
        benchmark::DoNotOptimize(tessarine::json::parseIso8601(text));
}
BENCHMARK(BM_ParseIso8601);
