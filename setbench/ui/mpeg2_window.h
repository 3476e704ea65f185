#pragma once
// `TMpeg2Settings` ("MPEG2 encoder settings"): the encoder parameters of one channel of an MPEG-2
// encoder module, edited in its record. "Apply" validates (a correction or a refusal stops it and
// the edit shows the value that would be written), then runs the main window's "Set selected
// settings", which sends the records with link command 0x23.
#include <QDialog>

#include <functional>
#include <map>

#include "frame/ui_language.h"
#include "setbench/core/channel_records.h"
#include "setbench/core/mpeg2_settings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace orv {

class TMpeg2Settings : public QDialog {
 public:
  TMpeg2Settings(setbench::ChannelRecords& records, std::uint8_t slot, UiLanguage language, QWidget* parent = nullptr);

  // Fills the controls from the channel's record (0-based) and disables "Apply".
  void showMpeg2Channel(int channel);
  int channel() const { return channel_; }
  // The window's present values.
  setbench::Mpeg2Form form() const;

  // "Apply" (SpeedButton8): validate, then the main window's write. Returns whether it went on.
  bool onApply();
  void onRecommended();  // Button13

  // The main window's "Set selected settings"; its status.
  void setWriteHook(std::function<int()> hook) { write_ = std::move(hook); }
  // Error boxes: a hook answers them in tests (none: a message box).
  void setMessageHook(std::function<void(const setbench::Mpeg2Message&)> hook) { message_ = std::move(hook); }
  void setHiddenHook(std::function<void()> hook) { hidden_ = std::move(hook); }

  QLineEdit* edit(int number) const;
  QRadioButton* radio(int number) const;
  QPushButton* applyButton() const { return apply_; }
  QPushButton* recommendedButton() const { return recommended_; }

 protected:
  void hideEvent(QHideEvent* e) override;

 private:
  QString tr(const char* english) const;
  QRadioButton* makeRadio(int number, const char* english, QWidget* parent);
  QLineEdit* makeEdit(int number, QWidget* parent);
  void onTyped(int number, setbench::Mpeg2Edit which);
  void showMessage(const setbench::Mpeg2Message& m);
  void setForm(const setbench::Mpeg2Form& f);
  void rateControl(bool cbr);
  QLineEdit* editFor(setbench::Mpeg2Edit e) const;

  setbench::ChannelRecords& records_;
  std::uint8_t slot_;
  UiLanguage language_;
  int channel_ = 0;
  bool filling_ = false;
  std::function<int()> write_;
  std::function<void(const setbench::Mpeg2Message&)> message_;
  std::function<void()> hidden_;

  QLabel* channelLabel_ = nullptr;
  std::map<int, QLineEdit*> edits_;
  std::map<int, QRadioButton*> radios_;
  QSpinBox* upDown6_ = nullptr;
  QSpinBox* upDown7_ = nullptr;
  QSpinBox* upDown8_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* recommended_ = nullptr;
};

}  // namespace orv
