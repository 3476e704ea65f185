#pragma once
// The modulator controls of TForm_Twiks: modulator type (shown only), QAM, FEC, symbol rate, IF
// frequency with its bands and "Spectr inversion", output level, RF frequency with the
// synthesizer's state and the per-multiplex panels, "Clean carrier", the DVB-S2 code rate,
// pilots and roll-off, the TS packet time delay, the DVB-T regime (shown only) and the output
// bitrate. Sliders, up-downs and edits stay
// in step; the values go to the core's Modulator, which sends them when "Set selected settings"
// runs, and the controls show what the module holds after every read.
#include <QObject>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
  // Reads the modulator settings (after the block was read) and shows them; the read's status.
  int refresh(const setbench::ChannelBlock* block);
  // Puts what the controls hold into the modulator's edits (before a write).
  void collect();
  // Closing the window: a pressed "Clean carrier" is switched off (register 0x1102 = 0) and the
  // button comes up. Returns the write's status (0 also when it was not pressed).
  int switchOffCleanCarrier();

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
  void showMux(int value);
  void showRows();
  void modulationChosen();
  void buildDvbS2(QGroupBox* box);
  void buildRegime(QGroupBox* box);
  void check(int n, bool on);

  std::map<setbench::Group, QGroupBox*> groups_;
  UiLanguage language_;
  LogSink sink_;
  std::unique_ptr<setbench::Modulator> modulator_;
  setbench::Identification* id_ = nullptr;
  setbench::SettingsSession* settings_ = nullptr;
  bool showing_ = false;
  const std::atomic<bool>* closing_ = nullptr;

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
  std::array<QLabel*, 4> mux_{};
  QSlider* trackBar6_ = nullptr;
  QLineEdit* edit14_ = nullptr;
  std::map<setbench::Group, std::vector<std::array<QLabel*, 3>>> rows_;
};

}  // namespace orv
