#include "service/Apertium.h"

#include "service/TextFormat.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <malloc.h>
#include <map>

namespace service {

namespace {

using Clock = Pipeline::Clock;

constexpr char kPivot[] = "es";

} // namespace

QByteArray CatalogueCode(const QString &language)
{
    static const std::map<QString, QByteArray> codes = {{"en", "en"}, {"eng", "en"}, {"es", "es"}, {"spa", "es"},
        {"fr", "fr"}, {"fra", "fr"}, {"pt", "pt"}, {"por", "pt"}, {"it", "it"}, {"ita", "it"}, {"da", "da"},
        {"dan", "da"}, {"no", "no"}, {"nb", "no"}, {"nob", "no"}, {"nor", "no"}, {"de", "de"}, {"deu", "de"},
        {"nl", "nl"}, {"nld", "nl"}, {"ru", "ru"}, {"rus", "ru"}, {"fi", "fi"}, {"fin", "fi"}, {"ja", "ja"},
        {"jpn", "ja"}, {"zh", "zh-CN"}, {"zho", "zh-CN"}, {"cmn", "zh-CN"}};
    const auto found = codes.find(language);
    return found == codes.end() ? QByteArray() : found->second;
}

Apertium::Apertium(const QString &modesFolder, int maxPipelines, std::chrono::milliseconds idleStop)
    : m_idleStop(idleStop)
{
    const QDir folder(modesFolder);
    const QStringList files = folder.entryList({QStringLiteral("*.mode")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QString name = file.chopped(5);
        // Only plain "source-target" modes: variants ("es-pt_BR") and extra steps ("eco-fr-es") aside.
        const QStringList languages = name.split(u'-');
        if (languages.size() != 2)
            continue;
        const QByteArray source = CatalogueCode(languages[0]);
        const QByteArray target = CatalogueCode(languages[1]);
        if (source.isEmpty() || target.isEmpty() || m_direct.count({source, target}))
            continue;
        QFile mode(folder.filePath(file));
        if (!mode.open(QIODevice::ReadOnly)) {
            m_problems.append(QStringLiteral("%1: cannot be read").arg(name));
            continue;
        }
        auto commands = ParseMode(mode.readAll());
        if (!commands) {
            m_problems.append(QStringLiteral("%1: %2").arg(name, commands.error()));
            continue;
        }
        m_direct.emplace(std::make_pair(source, target),
            std::make_unique<ModePool>(name, std::move(commands.value()), maxPipelines));
    }
    if (m_idleStop > std::chrono::milliseconds::zero() && !m_direct.empty())
        m_idleStopper = std::thread([this] { stopIdle(); });
}

Apertium::~Apertium()
{
    {
        std::lock_guard lock(m_idleMutex);
        m_ending = true;
    }
    m_idleWake.notify_all();
    if (m_idleStopper.joinable())
        m_idleStopper.join();
}

void Apertium::stopIdle()
{
    std::unique_lock lock(m_idleMutex);
    while (!m_ending) {
        const auto now = Clock::now();
        bool stopped = false;
        for (const auto &[key, pool] : m_direct)
            stopped = pool->StopUnusedSince(now - m_idleStop) || stopped;
        // The C library keeps memory the pipelines' buffers held unless asked to give it back.
        if (stopped)
            ::malloc_trim(0);
        // Wake when the longest-free pipeline falls idle; one freed later falls idle later than
        // a full idle time from now.
        auto wake = now + m_idleStop;
        for (const auto &[key, pool] : m_direct) {
            if (const auto used = pool->OldestFreeUse())
                wake = std::min(wake, *used + m_idleStop);
        }
        m_idleWake.wait_until(lock, std::max(wake, now + std::chrono::milliseconds(10)), [this] { return m_ending; });
    }
}

std::vector<ModePool *> Apertium::Route(const QByteArray &source, const QByteArray &target) const
{
    if (const auto direct = m_direct.find({source, target}); direct != m_direct.end())
        return {direct->second.get()};
    const auto first = m_direct.find({source, kPivot});
    const auto second = m_direct.find({kPivot, target});
    if (first != m_direct.end() && second != m_direct.end())
        return {first->second.get(), second->second.get()};
    return {};
}

namespace {

// Words sent through one leg, each as a sentence of its own on a line (the leg's transfer would
// join words of one sentence): their translations, or nothing when the leg fails or the lines do
// not come back one for one.
QStringList TranslateWords(ModePool &leg, const QStringList &words, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto stream = leg.Translate(DeformatText(words.join(QStringLiteral(".\n"))), left);
    if (!stream)
        return {};
    QStringList out = StripUnknownWordMarks(ReformatText(stream.value()), QString()).split(u'\n');
    if (out.size() != words.size())
        return {};
    for (QString &line : out)
        line = TextWords(line).join(u' ');
    return out;
}

// In a route through the pivot, a word the second leg does not know is a pivot word the user never
// wrote: the source word it came from goes in its place. Candidates are the translation's words
// that were in the pivot text but not in the source. The second leg passes a word it does not know
// through untouched, case included, while it rewrites the case of a word it knows: each candidate
// goes through it in an odd case ("pANADERÍA") to tell them apart. The source words go through the
// first leg one a line to find which one each unknown pivot word came from. The extra requests are
// made only when there are candidates.
QString BackToSourceWords(const QString &translation, const QString &pivotText, const QString &source,
    ModePool &firstLeg, ModePool &secondLeg, Clock::time_point deadline)
{
    const QStringList sourceWords = TextWords(source);
    QSet<QString> inSource;
    for (const QString &word : sourceWords)
        inSource.insert(word.toLower());
    QSet<QString> inPivot;
    for (const QString &word : TextWords(pivotText))
        inPivot.insert(word.toLower());
    QStringList candidates;
    for (const QString &word : TextWords(translation)) {
        const QString lower = word.toLower();
        if (lower.size() > 1 && inPivot.contains(lower) && !inSource.contains(lower) && !candidates.contains(lower))
            candidates.append(lower);
    }
    if (candidates.isEmpty())
        return translation;

    QStringList probes;
    for (const QString &word : candidates)
        probes.append(word.left(1) + word.mid(1).toUpper());
    const QStringList probed = TranslateWords(secondLeg, probes, deadline);
    QSet<QString> unknown;
    for (qsizetype i = 0; i < probed.size(); ++i) {
        if (probed[i] == probes[i])
            unknown.insert(candidates[i]);
    }
    if (unknown.isEmpty())
        return translation;

    const QStringList pivotForms = TranslateWords(firstLeg, sourceWords, deadline);
    QHash<QString, QString> back;
    for (qsizetype i = 0; i < pivotForms.size(); ++i) {
        const QString pivot = pivotForms[i].toLower();
        if (unknown.contains(pivot) && !back.contains(pivot))
            back.insert(pivot, sourceWords[i]);
    }
    return ReplaceWords(translation, [&](const QString &word) {
        const auto found = back.constFind(word.toLower());
        if (found == back.constEnd())
            return word;
        QString out = found.value();
        if (word.front().isUpper())
            out.front() = out.front().toUpper();
        return out;
    });
}

} // namespace

platform::Result<QString> Apertium::Translate(
    const QString &text, const QByteArray &source, const QByteArray &target, std::chrono::milliseconds timeOut)
{
    const auto route = Route(source, target);
    if (route.empty())
        return platform::Error{QStringLiteral("no route from %1 to %2").arg(source, target)};
    const auto deadline = Clock::now() + timeOut;
    QString current = text;
    for (ModePool *step : route) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto stream = step->Translate(DeformatText(current), left);
        if (!stream)
            return platform::Error{stream.error()};
        QString translation = ReformatText(stream.value());
        if (step != route.front())
            translation = BackToSourceWords(translation, current, text, *route.front(), *step, deadline);
        current = TidyBlanks(StripUnknownWordMarks(translation, current), current);
    }
    return current;
}

std::vector<Apertium::Pair> Apertium::Pairs() const
{
    std::map<std::pair<QByteArray, QByteArray>, QStringList> pairs;
    QList<QByteArray> languages;
    for (const auto &[key, pool] : m_direct) {
        languages.append(key.first);
        languages.append(key.second);
    }
    for (const QByteArray &source : languages) {
        for (const QByteArray &target : languages) {
            if (source == target)
                continue;
            QStringList modes;
            for (ModePool *step : Route(source, target))
                modes.append(step->Name());
            if (!modes.isEmpty())
                pairs[{source, target}] = modes;
        }
    }
    std::vector<Pair> out;
    out.reserve(pairs.size());
    for (const auto &[key, modes] : pairs)
        out.push_back({key.first, key.second, modes});
    return out;
}

void Apertium::WarmAll()
{
    for (const auto &[key, pool] : m_direct)
        pool->Warm();
}

std::vector<pid_t> Apertium::Processes(const QByteArray &source, const QByteArray &target) const
{
    std::vector<pid_t> pids;
    for (ModePool *step : Route(source, target)) {
        const auto own = step->Processes();
        pids.insert(pids.end(), own.begin(), own.end());
    }
    return pids;
}

} // namespace service
