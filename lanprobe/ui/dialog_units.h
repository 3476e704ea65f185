#pragma once
// Dialog units: the forms are laid out in the units their font defines (a quarter of the average
// character width, an eighth of the character height), so they scale with the font as they did.
#include <QFont>
#include <QRect>

namespace lanprobe::ui {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  int x(int units) const;
  int y(int units) const;
  QRect rect(int left, int top, int width, int height) const;
  QSize size(int width, int height) const;

 private:
  double baseX_;
  double baseY_;
};

}  // namespace lanprobe::ui
