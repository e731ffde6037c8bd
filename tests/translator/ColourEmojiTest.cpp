#include "platform/core/StoredNames.h"
#include "translator/TranslatorWindow.h"

#include "FakeTranslatorHost.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

// A partner's message as it comes to the receive pane, with a face, a heart (a text-style code
// point made an emoji by its variation selector) and a flag (two regional indicators).
const QString kPartnerMessage = QStringLiteral("bob says:\rhello 你好 \U0001F600 \u2764\uFE0F \U0001F1EA\U0001F1F8 ok");
const QStringList kEmoji
    = {QStringLiteral("\U0001F600"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("\U0001F1EA\U0001F1F8")};

// The receive pane and the input box of a shown translator window, the partner's message in the
// one and the same emoji typed into the other.
class ColourEmojiTest : public ::testing::Test {
protected:
    ColourEmojiTest()
    {
        window.resize(334, 447);
        window.show();
        QApplication::processEvents();
        receivePane = window.findChild<QTextEdit *>(QLatin1String(stored::translatorWindow::kReceivePane));
        inputBox = window.findChild<QTextEdit *>(QLatin1String(stored::translatorWindow::kInputBox));
        window.AppendReceiveEntry(kPartnerMessage, EntryColour::Received);
        if (inputBox)
            QTextCursor(inputBox->document()).insertText(QStringLiteral("typed \U0001F600 \u2764\uFE0F 你好"));
        QApplication::processEvents();
    }

    FakeTranslatorHost host;
    TranslatorWindow window{&host};
    QTextEdit *receivePane = nullptr;
    QTextEdit *inputBox = nullptr;
};

// The block and the offset in it of the first occurrence of `piece` in the pane.
std::pair<QTextBlock, int> Find(const QTextEdit *pane, const QString &piece)
{
    const QTextCursor found = pane->document()->find(piece);
    return {pane->document()->findBlock(found.selectionStart()), found.selectionStart()};
}

// The families of the fonts the pane's layout draws `piece` in.
QStringList FamiliesDrawing(const QTextEdit *pane, const QString &piece)
{
    const auto [block, position] = Find(pane, piece);
    QStringList families;
    if (!block.isValid() || !block.layout())
        return families;
    for (const QGlyphRun &run : block.layout()->glyphRuns(position - block.position(), int(piece.size())))
        families.append(run.rawFont().familyName());
    return families;
}

// Pixels of `area` that are neither the background, nor the text colour, nor a blend of the two
// (anti-aliased edges): a glyph drawn in the text colour has none, a colour glyph many.
int OffTextColourPixels(const QImage &image, const QRect &area, const QColor &text, const QColor &background)
{
    const double tr = text.red(), tg = text.green(), tb = text.blue();
    const double dr = background.red() - tr, dg = background.green() - tg, db = background.blue() - tb;
    const double length2 = dr * dr + dg * dg + db * db;
    int count = 0;
    for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), image.height() - 1); ++y) {
        for (int x = std::max(area.left(), 0); x <= std::min(area.right(), image.width() - 1); ++x) {
            const QColor pixel(image.pixel(x, y));
            const double pr = pixel.red() - tr, pg = pixel.green() - tg, pb = pixel.blue() - tb;
            const double t = std::clamp((pr * dr + pg * dg + pb * db) / length2, 0.0, 1.0);
            const double er = pr - t * dr, eg = pg - t * dg, eb = pb - t * db;
            if (std::sqrt(er * er + eg * eg + eb * eb) > 80)
                ++count;
        }
    }
    return count;
}

// The area `piece` takes in the pane's viewport, from the cursor before it to the cursor after it.
QRect AreaOf(QTextEdit *pane, const QString &piece)
{
    const QTextCursor found = pane->document()->find(piece);
    QTextCursor before(pane->document());
    before.setPosition(found.selectionStart());
    QTextCursor after(pane->document());
    after.setPosition(found.selectionEnd());
    const QRect start = pane->cursorRect(before);
    const QRect end = pane->cursorRect(after);
    return QRect(QPoint(start.left(), start.top()), QPoint(end.right(), std::max(start.bottom(), end.bottom())));
}

} // namespace

// Emoji in the partner's message and in the typed text are drawn in colour, as the panes show them.
TEST_F(ColourEmojiTest, EmojiAreDrawnInColour)
{
    if (!QFontDatabase::families().contains(kEmojiFamily))
        GTEST_SKIP() << "no colour emoji font (fonts-noto-color-emoji)";
    ASSERT_NE(receivePane, nullptr);
    ASSERT_NE(inputBox, nullptr);
    const struct {
        QTextEdit *pane;
        QColor text;
    } panes[] = {{receivePane, QColor(0, 128, 0)}, {inputBox, QColor(Qt::black)}};
    for (const auto &[pane, text] : panes) {
        SCOPED_TRACE(pane->objectName().toStdString());
        QImage image(pane->viewport()->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        pane->viewport()->render(&image);
        const QColor background = pane->viewport()->palette().color(pane->viewport()->backgroundRole());
        for (const QString &emoji : kEmoji) {
            if (!pane->document()->toPlainText().contains(emoji))
                continue;
            SCOPED_TRACE(emoji.toStdString());
            const QRect area = AreaOf(pane, emoji);
            ASSERT_GT(area.width(), 4);
            EXPECT_GT(OffTextColourPixels(image, area, text, background), area.height() * area.width() / 4)
                << "drawn by " << FamiliesDrawing(pane, emoji).join(QLatin1Char(',')).toStdString();
        }
        // The words around them stay in the text colour (give or take a fringe of subpixel smoothing).
        const QRect word = AreaOf(pane, QStringLiteral("你好"));
        EXPECT_LT(OffTextColourPixels(image, word, text, background), word.height() * word.width() / 20);
    }
}

// Latin and Chinese text is drawn in the fonts the panes' own font gives it, and the panes keep
// their font; only emoji are drawn from the colour emoji font.
TEST_F(ColourEmojiTest, TextKeepsThePanesFont)
{
    ASSERT_NE(receivePane, nullptr);
    ASSERT_NE(inputBox, nullptr);
    for (QTextEdit *pane : {receivePane, inputBox}) {
        SCOPED_TRACE(pane->objectName().toStdString());
        EXPECT_EQ(pane->font().families(), QStringList({QStringLiteral("宋体"), QStringLiteral("SimSun")}));
        EXPECT_EQ(pane->font().pixelSize(), 12);
        for (const QString &text : {QStringLiteral("你好"), QStringLiteral("hello"), QStringLiteral("typed")}) {
            if (!pane->document()->toPlainText().contains(text))
                continue;
            SCOPED_TRACE(text.toStdString());
            // The same text laid out alone in the pane's font.
            QTextLayout alone(text, pane->font());
            alone.beginLayout();
            alone.createLine();
            alone.endLayout();
            QStringList expected;
            for (const QGlyphRun &run : alone.glyphRuns())
                expected.append(run.rawFont().familyName());
            ASSERT_FALSE(expected.isEmpty());
            EXPECT_EQ(FamiliesDrawing(pane, text), expected);
        }
        if (QFontDatabase::families().contains(kEmojiFamily)) {
            for (const QString &emoji : kEmoji) {
                if (pane->document()->toPlainText().contains(emoji)) {
                    EXPECT_TRUE(FamiliesDrawing(pane, emoji).contains(kEmojiFamily)) << emoji.toStdString();
                }
            }
        }
    }
}
