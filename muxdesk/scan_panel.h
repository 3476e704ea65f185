#pragma once
// The panels of the scan: the connection and scan panel (input lamps and choice boxes, the scan
// mode, the SDT boxes, connect, start, abort and close) and the input tables panel `Panel15`
// (one heading and list box per input). They only show the state the cores keep (ScanPanelState,
// ScanScreen); the window connects their buttons to the workflows.
#include <QFrame>
#include <array>

#include "frame/ui_language.h"
#include "psi/asi_pin.h"
#include "scan/input_activity.h"
#include "scan/scan_workflow.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace orv {

// A round lamp: lime, grey, or another colour.
class Lamp : public QFrame {
 public:
  explicit Lamp(QWidget* parent, int diameter = 14);
  void setColour(const QColor& colour);
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

inline const QColor kLampLime(0x00, 0xFF, 0x00);
inline const QColor kLampGrey(0x80, 0x80, 0x80);
inline const QColor kMarkerYellow(0xFF, 0xFF, 0x00);

class ConnectionScanPanel : public QFrame {
 public:
  ConnectionScanPanel(QWidget* parent, UiLanguage language);

  // Shows the controls of `inputCount` inputs (2, 4 or 8) and hides the others.
  void setInputCount(int inputCount);
  void showInputs(const ScanPanelState& state);
  void showScreen(const ScanScreen& screen);
  // The state the scan menu leaves: nothing chosen, mode "all tables" and both choices disabled.
  void reset();

  QPushButton* connectButton() const { return bitBtn22_; }
  QPushButton* startButton() const { return bitBtn16_; }
  QPushButton* closeButton() const { return bitBtn15_; }
  QToolButton* abortButton() const { return speedButton3_; }
  QRadioButton* allTables() const { return radioButton1_; }
  QRadioButton* excludeSdt() const { return radioButton2_; }
  QCheckBox* activeBox(int input) const { return activePins_[static_cast<std::size_t>(input)]; }
  QCheckBox* sdtBox(int input) const { return checkSdt_[static_cast<std::size_t>(input)]; }
  Lamp* lamp(int input) const { return lamps_[static_cast<std::size_t>(input)]; }
  Lamp* marker(int input) const { return markers_[static_cast<std::size_t>(input)]; }
  QLabel* connectLabel() const { return connectLabel_; }

 private:
  std::array<Lamp*, psi::kMaxInputs> lamps_{};
  std::array<Lamp*, psi::kMaxInputs> markers_{};
  std::array<QCheckBox*, psi::kMaxInputs> activePins_{};
  std::array<QCheckBox*, psi::kMaxInputs> checkSdt_{};
  std::array<QWidget*, psi::kMaxInputs> inputRows_{};
  QPushButton* bitBtn22_ = nullptr;
  QLabel* connectLabel_ = nullptr;
  QRadioButton* radioButton1_ = nullptr;
  QRadioButton* radioButton2_ = nullptr;
  QPushButton* bitBtn16_ = nullptr;
  QPushButton* bitBtn15_ = nullptr;
  QToolButton* speedButton3_ = nullptr;
  QLabel* label29_ = nullptr;
};

class InputTablesPanel : public QFrame {
 public:
  InputTablesPanel(QWidget* parent, UiLanguage language);
  void setInputCount(int inputCount);
  void showTables(int input, const std::vector<std::string>& lines);
  void showHeadings(const ScanScreen& screen);
  QListWidget* list(int input) const { return lists_[static_cast<std::size_t>(input)]; }
  QLabel* heading(int input) const { return headings_[static_cast<std::size_t>(input)]; }

 private:
  std::array<QLabel*, psi::kMaxInputs> headings_{};
  std::array<QListWidget*, psi::kMaxInputs> lists_{};
  std::array<QWidget*, psi::kMaxInputs> columns_{};
};

}  // namespace orv
