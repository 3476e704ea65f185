/*
 * Turns dialog units into pixels for a given font: one x unit is a quarter of the average width of
 * the 52 Latin letters, one y unit an eighth of the line height, and each coordinate is rounded on
 * its own.
 */
#include "lanprobe/ui/dialog_units.h"

#include <QFontMetricsF>
#include <cmath>


namespace lanprobe::ui {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetricsF metrics(font);
  // The average width of the 52 letters, as the dialog manager measured it.
  const double average = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
  baseX_ = average / 4.0;
  baseY_ = metrics.height() / 8.0;
}

int DialogUnits::x(int units) const { return static_cast<int>(std::lround(units * baseX_)); }
int DialogUnits::y(int units) const { return static_cast<int>(std::lround(units * baseY_)); }

QRect DialogUnits::rect(int left, int top, int width, int height) const {
  // Width and height are taken as differences of rounded edges, so adjacent rectangles meet
  // without rounding gaps; with baseX 1.5, left 1 and width 1 give x(2)-x(1) = 3-2 = 1, where x(1)
  // alone would give 2.
  return QRect(x(left), y(top), x(left + width) - x(left), y(top + height) - y(top));
}

QSize DialogUnits::size(int width, int height) const { return QSize(x(width), y(height)); }

}  // namespace lanprobe::ui
