#include "platform/core/StoredNames.h"
#include "translator/ConfirmDialog.h"
#include "translator/TranslatorWindow.h"

#include "FakeTranslatorHost.h"
#include "support/ColourPixels.h"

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
// one and the same emoji typed into the other; and a translation with them in the confirmation
// dialog's box.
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
        confirm.SetContent(QStringLiteral("sent \U0001F600 \u2764\uFE0F 你好"));
        confirm.show();
        QApplication::processEvents();
    }

    FakeTranslatorHost host;
    TranslatorWindow window{&host};
    QTextEdit *receivePane = nullptr;
    QTextEdit *inputBox = nullptr;
    ConfirmDialog confirm{&host};
};

} // namespace

// Emoji in the partner's message, in the typed text and in the translation to confirm are drawn in
// colour, as the boxes show them.
TEST_F(ColourEmojiTest, EmojiAreDrawnInColour)
{
    if (!QFontDatabase::families().contains(kEmojiFamily))
        GTEST_SKIP() << "no colour emoji font (fonts-noto-color-emoji)";
    ASSERT_NE(receivePane, nullptr);
    ASSERT_NE(inputBox, nullptr);
    const struct {
        QTextEdit *pane;
        QColor text;
    } panes[] = {{receivePane, QColor(0, 128, 0)}, {inputBox, QColor(Qt::black)},
        {confirm.m_contentBox, confirm.m_contentBox->palette().color(QPalette::Text)}};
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
