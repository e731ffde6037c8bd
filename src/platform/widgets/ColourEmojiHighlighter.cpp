#include "platform/widgets/ColourEmojiHighlighter.h"

#include "platform/widgets/EmojiRuns.h"

#include <QStringList>

namespace platform {

ColourEmojiHighlighter::ColourEmojiHighlighter(QTextDocument *document)
    : QSyntaxHighlighter(document)
{
    // The colour font the program's package brings, then whatever fontconfig's generic "emoji"
    // family names on this desktop.
    m_emojiFormat.setFontFamilies(QStringList{QStringLiteral("Noto Color Emoji"), QStringLiteral("emoji")});
}

void ColourEmojiHighlighter::highlightBlock(const QString &text)
{
    for (const TextRun &run : EmojiRuns(text))
        setFormat(int(run.start), int(run.length), m_emojiFormat);
}

} // namespace platform
