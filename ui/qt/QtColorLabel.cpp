/*
 * Draws the label's text in the stored colour, read at each paint, so SetTextColor alone changes
 * nothing on screen.
 */
#include "ui/qt/QtColorLabel.h"

#include <QPainter>
#include <QStyle>

void CQtColorLabel::paintEvent(QPaintEvent* /*pEvent*/)
{
    QPainter painter(this);
    QPalette palette = this->palette();
    // Setting every palette group keeps the colour in an inactive window or a disabled label; an
    // invalid colour leaves the palette's own.
    if (m_color.isValid())
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::WindowText, m_color);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette,
                          isEnabled(), text(), QPalette::WindowText);
}
