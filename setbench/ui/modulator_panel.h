#pragma once
// The modulator controls of TForm_Twiks: modulator type (shown only), QAM, FEC, symbol rate, IF
// frequency with its bands and "Spectr inversion", output level, RF frequency with the
// synthesizer's state, "Clean carrier" and the output bitrate. Sliders, up-downs and edits stay
// in step; the values go to the core's Modulator, which sends them when "Set selected settings"
// runs, and the controls show what the module holds after every read.
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "frame/ui_language.h"
#include "setbench/core/modulator_settings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace orv {

class ModulatorPanel : public QObject, public setbench::ModulatorPort {
 public:
  using LogSink = std::function<void(const std::string& line, bool problem)>;
  ModulatorPanel(const std::map<setbench::Group, QGroupBox*>& groups, UiLanguage language, LogSink sink);
  ~ModulatorPanel() override;

  // After identification: the module's modulator, bound to the settings transaction.
  void attach(setbench::ModuleAccess& access, setbench::Identification& id, setbench::SettingsSession& settings);
  setbench::Modulator* modulator() { return modulator_.get(); }
  // Reads the modulator settings (after the block was read) and shows them.
  void refresh(const setbench::ChannelBlock* block);
  // Puts what the controls hold into the modulator's edits (before a write).
  void collect();

  // ModulatorPort
  void log(int messageId, const std::string& line) override;
  void commandFailed(int captionMessage, int status) override;

 private:
  void build();
  void setIfBand(int band);
  void ifSliderMoved(int position);
  void ifEditEntered();
  void levelMoved(int index);
  void rfMoved(int value);
  void bitrateMoved(int position);
  void bitrateEntered();
  void bitrateLeft();
  void showRfState();

  std::map<setbench::Group, QGroupBox*> groups_;
  UiLanguage language_;
  LogSink sink_;
  std::unique_ptr<setbench::Modulator> modulator_;
  bool showing_ = false;

  std::map<int, QRadioButton*> radios_;
  QSlider* trackBar1_ = nullptr;
  QSpinBox* upDown1_ = nullptr;
  QLineEdit* edit1_ = nullptr;
  QCheckBox* checkBox1_ = nullptr;
  QLabel* ifLow_ = nullptr;
  QLabel* ifHigh_ = nullptr;
  QSlider* trackBar2_ = nullptr;
  QSpinBox* upDown2_ = nullptr;
  QLineEdit* edit2_ = nullptr;
  QLabel* levelLow_ = nullptr;
  QLabel* levelHigh_ = nullptr;
  QSlider* trackBar4_ = nullptr;
  QSpinBox* upDown4_ = nullptr;
  QLineEdit* edit4_ = nullptr;
  QLabel* rfMin_ = nullptr;
  QLabel* rfMax_ = nullptr;
  QLabel* rfCurrent_ = nullptr;
  QLabel* pll_ = nullptr;
  QLabel* power_ = nullptr;
  QPushButton* speedButton4_ = nullptr;
  QSlider* trackBar6_ = nullptr;
  QLineEdit* edit14_ = nullptr;
};

}  // namespace orv
