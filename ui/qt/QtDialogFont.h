#pragma once

#include <QFont>
#include <QRect>

// The dialogs were laid out in "宋体"; here the installed CJK sans font stands in for it, so Chinese texts
// never show as boxes.
QFont DialogFont(int nPointSize);

// Dialog units to pixels: a horizontal unit is a quarter of the font's average character width, a vertical
// unit an eighth of its height, as dialog templates define them.
QRect DluToPixels(const QFont& font, const QRect& dlu);
