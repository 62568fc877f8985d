/*
 * Builds the dialog font and converts dialog-unit rectangles to pixels by measuring a font such as
 * that one.
 */
#include "ui/qt/QtDialogFont.h"

#include <QFontMetrics>
#include <QStringList>

QFont DialogFont(int nPointSize)
{
    QFont font;
    QStringList families;
    families << QStringLiteral("WenQuanYi Micro Hei") << QStringLiteral("Noto Sans CJK SC")
             << QStringLiteral("Noto Sans SC") << QStringLiteral("sans-serif");
    font.setFamilies(families);
    font.setPointSize(nPointSize);
    return font;
}

QRect DluToPixels(const QFont& font, const QRect& dlu)
{
    QFontMetrics metrics(font);
    // Adding 26 rounds the width of all 52 letters to the nearest whole average, e.g. 390 px gives
    // (390+26)/52 = 8.
    const int nAverage =
        (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) + 26) / 52;
    const int nHeight = metrics.height();
    // Both round to nearest: with height 16, 14 units give (224+4)/8 = 28 px.
    auto X = [nAverage](int n) { return (n * nAverage + 2) / 4; };
    auto Y = [nHeight](int n) { return (n * nHeight + 4) / 8; };
    return QRect(X(dlu.x()), Y(dlu.y()), X(dlu.width()), Y(dlu.height()));
}
