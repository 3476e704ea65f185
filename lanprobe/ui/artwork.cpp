#include "lanprobe/ui/artwork.h"

#include <QPainter>

namespace lanprobe::ui {

namespace {

// A device box with its LED and two network ports; the background stays transparent (the
// original bitmap's magenta).
QPixmap device(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size / 16.0;
  p.setPen(QPen(QColor(0x20, 0x30, 0x40), s));
  p.setBrush(QColor(0x4a, 0x6a, 0x8a));
  p.drawRoundedRect(QRectF(1 * s, 4 * s, 14 * s, 8 * s), 1.5 * s, 1.5 * s);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x40, 0xe0, 0x40));
  p.drawEllipse(QRectF(2.5 * s, 6.5 * s, 3 * s, 3 * s));
  p.setBrush(QColor(0xf0, 0xf0, 0xf0));
  p.drawRect(QRectF(8 * s, 6.5 * s, 2.5 * s, 3 * s));
  p.drawRect(QRectF(11.5 * s, 6.5 * s, 2.5 * s, 3 * s));
  return pixmap;
}

}  // namespace

QIcon programIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(device(size));
  return icon;
}

QPixmap rowImage() { return device(16); }

}  // namespace lanprobe::ui
