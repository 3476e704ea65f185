#pragma once
// The program selection panel: the nine group pages (PageControl1 with TreeView3..TreeView11),
// the add and remove buttons, the counters and labels, the warning panel (Panel12), the OTA
// linkage panel (Panel43), and the estimate area under them. It mirrors the composition core (output::Composition) and turns
// clicks and keys into its operations; the input programs tree (TreeViewPins) sits on the left
// while the panel is shown.
#include <QFrame>
#include <array>
#include <functional>

#include "frame/report.h"
#include "frame/ui_language.h"
#include "output/composition.h"
#include "output/estimate.h"
#include "output/output_model.h"

class QLabel;
class QTabWidget;
class QPushButton;
class QProgressBar;
class QLineEdit;
class QCheckBox;
class QLayout;

namespace orv {

class TreeViewPins;

class SelectionPanel : public QFrame, public output::CompositionPort {
 public:
  SelectionPanel(QWidget* parent, UiLanguage language, OperatorPort& messages);

  // The composition the panel drives and the input tree it shares with the main window; null
  // detaches (after a reset, before a new scan).
  void attach(output::Composition* composition, TreeViewPins* inputTree);
  output::Composition* composition() const { return composition_; }

  // CompositionPort
  void showMessage(const std::string& title, const std::string& text, MessageKind kind) override;
  void viewChanged(const output::CompositionView& view) override;
  void groupTreeChanged(int group, const psi::TreeModel& tree) override;
  void inputTreeChanged(const std::vector<psi::TreeNode*>& selection) override;
  void channelModelNotSaved(int input, const std::filesystem::path& file) override;

  // The window caption's suffix changed.
  void onCaptionSuffix(std::function<void(const std::string&)> handler) { captionChanged_ = std::move(handler); }
  // BitBtn7 closes the panel.
  void onClose(std::function<void()> handler) { closed_ = std::move(handler); }
  // BitBtn9 "Build tables": every click, also while it is inactive, when the table builder says
  // why it cannot run yet (messages 155 and 156).
  void onBuildTables(std::function<void()> handler) { build_ = std::move(handler); }
  // State 0 of "Build tables": the estimate allows the build.
  bool buildTablesActive() const;

  // The estimate's screen.
  void showEstimate(const output::EstimateScreen& screen);

  // Panel43: the PID of the OTA linkage descriptor's stream that goes with an OTA service. The
  // handler hears a new value the operator typed; reset puts the default back.
  std::uint16_t otaLinkagePid() const { return otaLinkagePid_; }
  void onOtaLinkagePidChanged(std::function<void(std::uint16_t)> f) { linkageChanged_ = std::move(f); }
  void resetOtaLinkagePid();
  QFrame* otaLinkagePanel() const { return panel43_; }
  QLineEdit* otaLinkageField() const { return otaLinkageEdit_; }

  // Panel12 goes (BitBtn3, or a node of the input tree collapsed).
  void hideWarningPanel();

  // The operator's moves, also used by tests and by the keyboard.
  void addSelected();     // BitBtn21
  void removeSelected();  // BitBtn24
  void selectPage(int group);

  QTabWidget* pageControl() const { return pageControl1_; }
  TreeViewPins* groupTree(int group) const { return trees_.at(static_cast<std::size_t>(group)); }
  QPushButton* addButton() const { return bitBtn21_; }
  QPushButton* removeButton() const { return bitBtn24_; }
  QPushButton* buildButton() const { return bitBtn9_; }
  QPushButton* rulesButton() const { return bitBtn12_; }
  QPushButton* closeButton() const { return bitBtn7_; }
  QLabel* groupFullLabel() const { return label3_; }
  QLabel* fullSelectLabel() const { return label15_; }
  QLabel* programCountText() const { return staticText30_; }
  QFrame* warningPanel() const { return panel12_; }
  QLabel* warningText() const { return warningText_; }

  // The estimate area (its core drives these through the window).
  QPushButton* estimateButton() const { return speedButton2_; }
  QPushButton* externalButton() const { return speedButton12_; }
  QProgressBar* estimateBar() const { return progressBar2_; }
  QProgressBar* tickGauge() const { return tickGauge_; }
  QLabel* estimatedRate() const { return estimatedRate_; }
  QLabel* verdict() const { return verdict_; }
  QLabel* recordedExcess() const { return excess_; }
  QLabel* buildLabel() const { return label43_; }

 private:
  void buildPages();
  void buildEstimateArea();
  void buildOtaLinkagePanel(QLayout* into);
  void takeOtaLinkagePid();
  void onGroupSelection(int group);
  static void setButtonState(QPushButton* button, int state);
  // "Build tables" keeps taking clicks; its state and glyph say whether the build may run.
  void setBuildState(int state);

  UiLanguage language_;
  OperatorPort& messages_;
  output::Composition* composition_ = nullptr;
  TreeViewPins* inputTree_ = nullptr;
  bool mirroring_ = false;  // a port call is being mirrored: selection signals are the panel's own
  std::function<void(const std::string&)> captionChanged_;
  std::function<void()> closed_;
  std::function<void()> build_;
  std::function<void(std::uint16_t)> linkageChanged_;
  std::uint16_t otaLinkagePid_ = output::kOtaLinkagePid;

  QTabWidget* pageControl1_ = nullptr;
  std::array<TreeViewPins*, output::kGroupCount> trees_{};
  std::array<QWidget*, output::kGroupCount> pages_{};
  QPushButton* bitBtn21_ = nullptr;
  QPushButton* bitBtn24_ = nullptr;
  QPushButton* bitBtn12_ = nullptr;
  QPushButton* bitBtn7_ = nullptr;
  QPushButton* bitBtn9_ = nullptr;
  QLabel* label3_ = nullptr;
  QLabel* label15_ = nullptr;
  QLabel* staticText30_ = nullptr;
  QFrame* panel12_ = nullptr;
  QLabel* warningText_ = nullptr;
  QPushButton* speedButton2_ = nullptr;
  QPushButton* speedButton12_ = nullptr;
  QProgressBar* progressBar2_ = nullptr;
  QProgressBar* tickGauge_ = nullptr;
  QLabel* estimatedRate_ = nullptr;
  QLabel* verdict_ = nullptr;
  QLabel* excess_ = nullptr;
  QLabel* label43_ = nullptr;
  QFrame* panel43_ = nullptr;
  QLineEdit* otaLinkageEdit_ = nullptr;
};

}  // namespace orv
