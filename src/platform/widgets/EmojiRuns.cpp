#include "platform/widgets/EmojiRuns.h"

#include <unicode/uchar.h>

namespace platform {

namespace {

constexpr char32_t kTextSelector = 0xFE0E;
constexpr char32_t kEmojiSelector = 0xFE0F;
constexpr char32_t kJoiner = 0x200D;

// The code points of a text with their positions, read past the end as 0.
class CodePoints {
public:
    explicit CodePoints(QStringView text)
        : m_text(text)
    { }
    bool AtEnd(qsizetype at) const { return at >= m_text.size(); }
    char32_t At(qsizetype at) const
    {
        if (AtEnd(at))
            return 0;
        const QChar first = m_text[at];
        if (first.isHighSurrogate() && at + 1 < m_text.size() && m_text[at + 1].isLowSurrogate())
            return QChar::surrogateToUcs4(first, m_text[at + 1]);
        return first.unicode();
    }
    qsizetype Next(qsizetype at) const { return AtEnd(at) ? at : at + (At(at) > 0xFFFF ? 2 : 1); }

private:
    QStringView m_text;
};

bool Has(char32_t c, UProperty property)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

// Marks that belong to the emoji before them: the emoji variation selector, skin tones and the tags
// of subdivision flags.
bool IsEmojiMark(char32_t c)
{
    return c == kEmojiSelector || Has(c, UCHAR_EMOJI_MODIFIER) || (c >= 0xE0020 && c <= 0xE007F);
}

// Keycaps (a digit, '#' or '*', the selector and the keycap mark) stay text: the colour font has no
// glyph of its own for the selector, so Qt 6.4 shapes it in another font, which splits the sequence
// into a bare digit and an empty key, worse than the text font's digit in its frame.
bool IsKeycapBase(char32_t c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*';
}

bool StartsEmoji(char32_t c, char32_t next)
{
    if (next == kTextSelector || IsKeycapBase(c))
        return false;
    return Has(c, UCHAR_EMOJI_PRESENTATION) || next == kEmojiSelector;
}

} // namespace

QList<TextRun> EmojiRuns(QStringView text)
{
    QList<TextRun> runs;
    const CodePoints points(text);
    qsizetype at = 0;
    while (!points.AtEnd(at)) {
        const char32_t c = points.At(at);
        qsizetype end = points.Next(at);
        if (!StartsEmoji(c, points.At(end))) {
            at = end;
            continue;
        }
        // The other half of a flag.
        if (Has(c, UCHAR_REGIONAL_INDICATOR) && Has(points.At(end), UCHAR_REGIONAL_INDICATOR))
            end = points.Next(end);
        while (!points.AtEnd(end)) {
            const char32_t mark = points.At(end);
            if (IsEmojiMark(mark))
                end = points.Next(end);
            else if (mark == kJoiner)
                end = points.Next(points.Next(end));
            else
                break;
        }
        if (!runs.isEmpty() && runs.last().start + runs.last().length == at)
            runs.last().length = end - runs.last().start;
        else
            runs.append({at, end - at});
        at = end;
    }
    return runs;
}

} // namespace platform
