#pragma once
// The two panels after "Build tables": the preview of the output tables (Panel6, TreeView1) and
// the output stream's parameters (Panel7) with its program list, the audio language choice, the
// program dropped first when the output rate is exceeded (ComboBox3), the time-shift button
// (BitBtn13) and "Write tables in output stream" (BitBtn18). Both only show a built output (output::BuiltOutput)
// and hand the operator's choices back through their callbacks.
#include <QFrame>
#include <functional>

#include "frame/message_catalogue.h"
#include "frame/ui_language.h"
#include "output/build_tables.h"
#include "output/estimate.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace orv {

class TreeViewPins;

class PreviewPanel : public QFrame {
 public:
  PreviewPanel(QWidget* parent, UiLanguage language);
  void showOutput(const output::BuiltOutput& built);

  void onParameters(std::function<void()> f) { parameters_ = std::move(f); }  // BitBtn11
  void onReturn(std::function<void()> f) { return_ = std::move(f); }          // BitBtn6
  void onClose(std::function<void()> f) { close_ = std::move(f); }            // BitBtn8
  TreeViewPins* tree() const { return treeView1_; }

 private:
  TreeViewPins* treeView1_ = nullptr;
  std::function<void()> parameters_, return_, close_;
};

class OutputPanel : public QFrame {
 public:
  OutputPanel(QWidget* parent, UiLanguage language, const MessageCatalogue& catalogue);
  // Fills the panel from the built output; the first program is chosen.
  void showOutput(const output::BuiltOutput& built);
  // The program chosen in the list (row of the model), or -1.
  int chosenRow() const { return chosenRow_; }
  void chooseRow(int row);

  void onWrite(std::function<void()> f) { write_ = std::move(f); }    // BitBtn18
  void onReturn(std::function<void()> f) { return_ = std::move(f); }  // BitBtn1
  // The operator chose audio language `index` of row `row` to be the first.
  void onMainAudio(std::function<void(int row, int index)> f) { mainAudio_ = std::move(f); }
  // Forgets the chosen program (Continue after programming): the next output starts at its first.
  void forgetChosenRow() { chosenRow_ = -1; }

  // ComboBox3: its list is made when it opens; choosing an item hands it over and moves the focus
  // to "Write tables in output stream".
  void onExclusionListOpening(std::function<void()> f) { exclusionOpening_ = std::move(f); }
  void onExclusionChosen(std::function<void(const output::ExclusionItem&)> f) { exclusionChosen_ = std::move(f); }
  void setExclusionItems(std::vector<output::ExclusionItem> items);
  // No program chosen: a new build starts without one.
  void clearExclusion();
  QComboBox* exclusionBox() const { return comboBox3_; }

  // BitBtn13 and its caption (Label89), on modules with time-shift channels.
  void showTimeShiftButton(bool shown);
  QPushButton* timeShiftButton() const { return bitBtn13_; }

  QPushButton* writeButton() const { return bitBtn18_; }
  QListWidget* programs() const { return radioGroup2_; }
  QComboBox* languages() const { return comboBox2_; }
  QLabel* field(const char* name) const;

 private:
  void showProgram();

  UiLanguage language_;
  const MessageCatalogue& catalogue_;
  const output::BuiltOutput* built_ = nullptr;
  int chosenRow_ = -1;
  QGroupBox* groupBox2_ = nullptr;
  QListWidget* radioGroup2_ = nullptr;
  QComboBox* comboBox2_ = nullptr;
  QLabel* label56_ = nullptr;
  QLabel* label57_ = nullptr;
  QPushButton* bitBtn18_ = nullptr;
  QComboBox* comboBox3_ = nullptr;
  std::vector<output::ExclusionItem> exclusionItems_;
  QPushButton* bitBtn13_ = nullptr;
  QLabel* label89_ = nullptr;
  std::function<void()> write_, return_;
  std::function<void(int, int)> mainAudio_;
  std::function<void()> exclusionOpening_;
  std::function<void(const output::ExclusionItem&)> exclusionChosen_;
};

// The texts of the delivery values as the output panel shows them.
std::string modulationText(std::uint8_t modulation);
std::string fecInnerText(std::uint8_t fecInner);
std::string fecOuterText(std::uint8_t fecOuter);

}  // namespace orv
