#include "platform/widgets/EmojiRuns.h"

#include <QString>

#include <gtest/gtest.h>

#include <ostream>

namespace platform {

inline void PrintTo(const TextRun &run, std::ostream *out)
{
    *out << '[' << run.start << ',' << run.length << ')';
}

} // namespace platform

// Which stretches are emoji: whole sequences, and nothing of the text around them.
TEST(EmojiRuns, FindWholeEmojiSequencesAndNoText)
{
    const struct {
        const char *name;
        QString text;
        QList<platform::TextRun> runs;
    } cases[] = {
        {"plain text", QStringLiteral("hello, 你好 -> 1 2 # *"), {}},
        // DejaVu Sans holds these; they stay text without an emoji selector.
        {"text-style symbols", QStringLiteral("\u2764 \u263A \u2122 \u00A9 \u2192"), {}},
        {"face between words", QStringLiteral("hi \U0001F600 you"), {{3, 2}}},
        {"heart with emoji selector", QStringLiteral("a\u2764\uFE0Fb"), {{1, 2}}},
        {"emoji-style with text selector", QStringLiteral("\u231A\uFE0E \u231A"), {{3, 1}}},
        {"flag", QStringLiteral("\U0001F1EA\U0001F1F8!"), {{0, 4}}},
        {"two flags in a row", QStringLiteral("\U0001F1EA\U0001F1F8\U0001F1E8\U0001F1F3"), {{0, 8}}},
        {"skin tone", QStringLiteral("\U0001F44D\U0001F3FD."), {{0, 4}}},
        {"joined family", QStringLiteral("x\U0001F468\u200D\U0001F469\u200D\U0001F467y"), {{1, 8}}},
        {"joined with selector", QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308"), {{0, 6}}},
        // Keycaps stay in the text font, which draws the digit in its frame.
        {"keycaps", QStringLiteral("No 1\uFE0F\u20E3 #\u20E3 and 1"), {}},
        {"subdivision flag with tags",
            QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"), {{0, 14}}},
        {"lone high surrogate", QString(QChar(0xD83D)) + QStringLiteral("a\U0001F600"), {{2, 2}}},
        {"selector at the end", QStringLiteral("\u2764"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::EmojiRuns(c.text), c.runs);
    }
}
