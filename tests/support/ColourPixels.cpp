#include "support/ColourPixels.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

QStringList FamiliesDrawing(const QTextEdit *box, const QString &piece)
{
    const QTextCursor found = box->document()->find(piece);
    const QTextBlock block = box->document()->findBlock(found.selectionStart());
    QStringList families;
    if (found.isNull() || !block.isValid() || !block.layout())
        return families;
    const int position = found.selectionStart() - block.position();
    for (const QGlyphRun &run : block.layout()->glyphRuns(position, int(piece.size())))
        families.append(run.rawFont().familyName());
    return families;
}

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

QRect AreaOf(const QTextEdit *box, const QString &piece)
{
    const QTextCursor found = box->document()->find(piece);
    QTextCursor before(box->document());
    before.setPosition(found.selectionStart());
    QTextCursor after(box->document());
    after.setPosition(found.selectionEnd());
    const QRect start = box->cursorRect(before);
    const QRect end = box->cursorRect(after);
    return QRect(QPoint(start.left(), start.top()), QPoint(end.right(), std::max(start.bottom(), end.bottom())));
}
