#pragma once

#include <QList>
#include <QStringView>

namespace platform {

// A stretch of a text, in UTF-16 code units.
struct TextRun {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const TextRun &, const TextRun &) = default;
};

// The stretches of `text` that are drawn as emoji pictures: code points that are shown as emoji by
// default (unless a text variation selector follows), any code point that an emoji variation
// selector follows, and pairs of regional indicators (flags); each with its selectors, skin tones,
// tags and the code points that zero-width joiners join to it. Keycaps are left to the text font.
// Neighbouring emoji make one run.
QList<TextRun> EmojiRuns(QStringView text);

} // namespace platform
