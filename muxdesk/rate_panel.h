#pragma once
// The working-stream rate panel (RatePanel): its title (Label22), the measurement button
// SpeedButton1 with its caption (Label10), the rate field and "Extended module" (CheckBox1), which
// hands the measurement to Ratewatch instead; the close button BitBtn10 hides it.
#include <QFrame>
#include <string>

#include "frame/ui_language.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orv {

class RatePanel : public QFrame {
 public:
  RatePanel(QWidget* parent, UiLanguage language);

  QPushButton* measureButton() const { return speedButton1_; }
  QCheckBox* extendedModule() const { return checkBox1_; }
  QPushButton* closeButton() const { return bitBtn10_; }
  QLineEdit* rateField() const { return rateField_; }

  // The rate in Mbit/s as text ("38.000"); "???.???" until measured.
  void showRate(const std::string& text);
  // SpeedButton1 state 0 (ready) or 1 (its clicks are ignored).
  void setMeasureReady(bool ready);

 private:
  QPushButton* speedButton1_ = nullptr;
  QLabel* label10_ = nullptr;
  QCheckBox* checkBox1_ = nullptr;
  QPushButton* bitBtn10_ = nullptr;
  QLineEdit* rateField_ = nullptr;
};

}  // namespace orv
