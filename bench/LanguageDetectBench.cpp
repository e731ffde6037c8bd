// The language detector on a received text: a job's text of 256 units (what a translation worker
// checks before it asks the service) up to a text of 100 KB, in English and in Chinese. The time per
// byte should stay flat, and a job's text far under a millisecond.

#include "language/LanguageDetector.h"

#include <QString>

#include <benchmark/benchmark.h>

namespace {

QString Text(const QString &sentence, qsizetype units)
{
    QString text;
    text.reserve(units + sentence.size());
    while (text.size() < units)
        text += sentence;
    text.truncate(units);
    return text;
}

void Detect(benchmark::State &state, const QString &sentence, const QByteArray &code)
{
    const QString text = Text(sentence, state.range(0));
    const qsizetype bytes = text.toUtf8().size();
    for (auto _ : state) {
        const language::Detection detection = language::DetectLanguage(text);
        if (!detection.sure || detection.code != code) {
            state.SkipWithError("the text's language was not found");
            break;
        }
        benchmark::DoNotOptimize(detection);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void DetectEnglish(benchmark::State &state)
{
    Detect(state, QStringLiteral("Hello, how are you today? I hope everything is going well with your family. "), "en");
}

void DetectChinese(benchmark::State &state)
{
    Detect(state, QStringLiteral("我明天去北京开会，晚上给你打电话。我们下个星期一起吃饭吧。"), "zh-CN");
}

} // namespace

BENCHMARK(DetectEnglish)->Arg(256)->Arg(4096)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(DetectChinese)->Arg(256)->Arg(4096)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
