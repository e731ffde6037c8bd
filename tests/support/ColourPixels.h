#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QStringList>

class QTextEdit;

// Whether a text box draws a piece of its text in colour: where the piece is drawn, how many of
// the pixels there are of other colours than the text's, and which fonts its layout draws it in.

// The families of the fonts the box's layout draws the first `piece` of its text in.
QStringList FamiliesDrawing(const QTextEdit *box, const QString &piece);

// Pixels of `area` that are neither the background, nor the text colour, nor a blend of the two
// (anti-aliased edges): a glyph drawn in the text colour has none, a colour glyph many.
int OffTextColourPixels(const QImage &image, const QRect &area, const QColor &text, const QColor &background);

// The area the first `piece` of the box's text takes in its viewport, from the cursor before it
// to the cursor after it.
QRect AreaOf(const QTextEdit *box, const QString &piece);
