#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextDocument;

namespace platform {

// Draws the emoji of a text box's document from a colour emoji font, and everything else in the
// box's own font. The usual text fonts (DejaVu Sans among them) hold black-and-white emoji, so the
// fallback from the box's font would never reach a colour font; Qt 6.4 picks fonts by code point
// only, without emoji sequences, so the emoji runs get the colour font's family here, as a layout
// format on top of the document's own formats: the document, what is copied from it and what is
// saved of it stay as they are.
class ColourEmojiHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    explicit ColourEmojiHighlighter(QTextDocument *document);

protected:
    void highlightBlock(const QString &text) override;

private:
    QTextCharFormat m_emojiFormat;
};

} // namespace platform
