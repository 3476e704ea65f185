/*
 * Builds the raised rate panel: a bold title, then a grid with the measure button and its caption,
 * a large read-only rate field with its MBit unit and the extended-module box, and a close button
 * at the bottom right. The panel only shows what it is given: showRate writes text into the field
 * and setMeasureReady enables or disables the measure button. Only the close button is connected
 * here, and it hides the panel itself.
 */
#include "muxdesk/rate_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "muxdesk/ui_text.h"

namespace orv {

RatePanel::RatePanel(QWidget* parent, UiLanguage l) : QFrame(parent) {
  setObjectName("RatePanel");
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(text2(l, "Скорость  рабочего потока на выходе конвертора",
                                 "The working stream bitrate in output of convertor"),
                           this);
  title->setObjectName("Label22");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);

  auto* grid = new QGridLayout;
  speedButton1_ = new QPushButton(this);
  speedButton1_->setObjectName("SpeedButton1");
  speedButton1_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  speedButton1_->setMinimumSize(48, 40);
  label10_ = new QLabel(text2(l, "Оценка", "Get meassure"), this);
  label10_->setObjectName("Label10");
  rateField_ = new QLineEdit(QStringLiteral("???.???"), this);
  rateField_->setObjectName("RateField");
  rateField_->setReadOnly(true);
  rateField_->setAlignment(Qt::AlignRight);
  rateField_->setMaximumWidth(140);
  QFont big = rateField_->font();
  // Six points above the inherited size and bold, so the rate stands out; the field is capped at
  // 140 pixels wide.
  big.setPointSize(big.pointSize() + 6);
  big.setBold(true);
  rateField_->setFont(big);
  auto* unit = new QLabel(QStringLiteral("MBit"), this);
  unit->setObjectName("Label11");
  checkBox1_ = new QCheckBox(text2(l, "Внешний модуль", "Extended module"), this);
  checkBox1_->setObjectName("CheckBox1");
  grid->addWidget(speedButton1_, 0, 0);
  grid->addWidget(label10_, 1, 0);
  grid->addWidget(rateField_, 0, 1);
  grid->addWidget(unit, 0, 2);
  // The checkbox spans columns 1 and 2, under the rate field and its unit; column 3 takes all
  // spare width, so the controls stay packed to the left.
  grid->addWidget(checkBox1_, 1, 1, 1, 2);
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);
  layout->addStretch(1);

  bitBtn10_ = new QPushButton(this);
  bitBtn10_->setObjectName("BitBtn10");
  bitBtn10_->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  layout->addWidget(bitBtn10_, 0, Qt::AlignRight);
  // Hiding keeps the panel and the last rate it showed; nothing is destroyed.
  connect(bitBtn10_, &QPushButton::clicked, this, &QWidget::hide);
}

void RatePanel::showRate(const std::string& text) { rateField_->setText(QString::fromStdString(text)); }

// A disabled button drops clicks, so no measurement handler runs while the measurement is not
// ready.
void RatePanel::setMeasureReady(bool ready) { speedButton1_->setEnabled(ready); }

}  // namespace orv
