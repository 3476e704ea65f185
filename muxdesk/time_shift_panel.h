#pragma once
// The time-shift panel's controls (inside Panel3): the program tree, the three shift channels with
// their hours, minutes and seconds fields, the longest delay and the add / cancel / close buttons.
// Everything it decides goes through output::TimeShift.
#include <QWidget>
#include <array>
#include <functional>

#include "output/time_shift.h"
#include "frame/ui_language.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace orv {

class TimeShiftPanel : public QWidget {
 public:
  TimeShiftPanel(QWidget* parent, UiLanguage language, output::TimeShift& shift);
  // Fills the tree and the longest delay for the program the panel opens for.
  void showProgram(const output::OutputProgram& program);
  // A refused time: the caller shows the message.
  void onMessage(std::function<void(const std::string&)> f) { message_ = std::move(f); }
  // "Add to stream" done, cancelled or closed: the caller shows the output panel again.
  void onLeave(std::function<void()> f) { leave_ = std::move(f); }

  QPushButton* channelButton(int c) const { return channels_.at(static_cast<std::size_t>(c - 1)); }
  QLineEdit* edit(int c, int field) const { return edits_.at(static_cast<std::size_t>(3 * (c - 1) + field)); }
  QSpinBox* upDown(int c) const { return upDowns_.at(static_cast<std::size_t>(c - 1)); }
  QLabel* maxDelay() const { return staticText35_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static constexpr int kHoursMax = 23;
  static constexpr int kMinutesMax = 59;

  void toggle(int c, bool on);
  void validate(int c);
  void refreshChannel(int c);

  UiLanguage language_;
  output::TimeShift& shift_;
  QTreeWidget* tree_ = nullptr;
  std::array<QPushButton*, 3> channels_{};
  std::array<QLabel*, 3> lamps_{};
  std::array<QLineEdit*, 9> edits_{};
  std::array<QSpinBox*, 3> upDowns_{};
  std::array<int, 3> enteredField_{};  // per channel: 0 hours, 1 minutes, 2 seconds
  QLabel* staticText35_ = nullptr;
  bool guard_ = false;
  std::function<void(const std::string&)> message_;
  std::function<void()> leave_;
};

}  // namespace orv
