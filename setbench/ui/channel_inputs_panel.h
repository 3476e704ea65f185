#pragma once
// The "Channel inputs settings" panel of the main window: the input signal type, the analog
// signal (system, signal type, sound output level), the SDI signal (audio type, group, stereo
// pair, sound output level, test signal) and the HDMI signal (mode, stereo pair, test signal) of
// the channel chosen with "Channel select". Each click changes the channel's record at once and
// the panel shows the record again, so what is on screen is what "Set selected settings" writes.
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "frame/ui_language.h"
#include "setbench/core/channel_inputs.h"
#include "setbench/core/channel_records.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;

namespace orv {

class TChannelInputsPanel : public QWidget {
 public:
  // `inputTypeBox` is the main window's "Input signal type" group; the rest is built in `parent`.
  TChannelInputsPanel(QGroupBox* inputTypeBox, QWidget* parent, UiLanguage language);
  ~TChannelInputsPanel() override;

  // After identification: the records of the module, the groups its units allow, channel 1 shown.
  void connectModule(setbench::ModuleAccess& access, setbench::Identification& id, setbench::SettingsSession& settings,
                     setbench::SettingsView& view);
  // Shows the channel's record (0-based) again.
  void showChannel(int channel);
  // Re-reads the records from the module (after a factory restore) and shows the channel.
  void reload();
  int channel() const { return channel_; }
  setbench::ChannelRecords* records() { return records_.get(); }
  // Lines for the event viewer.
  void setLogHook(std::function<void(const std::string&)> hook) { log_ = std::move(hook); }
  // Whether this module shows the panel at all.
  bool applies() const { return applies_; }

 private:
  QRadioButton* radio(int number, const char* english, QWidget* parent);
  void edit(const std::function<bool(setbench::ChannelRecord&)>& change, std::initializer_list<setbench::InputsMessage> says);
  QString tr(const char* english) const;

  UiLanguage language_;
  setbench::Identification* id_ = nullptr;
  std::unique_ptr<setbench::ChannelRecords> records_;
  std::function<void(const std::string&)> log_;
  int channel_ = 0;
  bool applies_ = false;
  bool updating_ = false;
  setbench::ForcedInput forced_ = setbench::ForcedInput::None;

  QGroupBox* inputTypeBox_ = nullptr;
  QGroupBox* analogBox_ = nullptr;
  QGroupBox* sdiBox_ = nullptr;
  QGroupBox* hdmiBox_ = nullptr;
  QGroupBox* signalTypeBox_ = nullptr;
  QLabel* problem_ = nullptr;
  std::map<int, QRadioButton*> radios_;
  QCheckBox* checkBox2_ = nullptr;
  QCheckBox* checkBox3_ = nullptr;
  QSlider* trackBar3_ = nullptr;
  QSlider* trackBar5_ = nullptr;
  QLineEdit* edit3_ = nullptr;
  QLineEdit* edit5_ = nullptr;
};

}  // namespace orv
