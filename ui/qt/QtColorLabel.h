#pragma once

#include <QColor>
#include <QLabel>

// A label whose text colour is taken at each redraw and set without one, as a window's per-control text
// colour is: a line drawn red when its text was set stays red until something redraws it.
class CQtColorLabel : public QLabel {
public:
    using QLabel::QLabel;
    void SetTextColor(const QColor& color) { m_color = color; }
    QColor TextColor() const { return m_color.isValid() ? m_color : palette().color(QPalette::WindowText); }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QColor m_color;
};
