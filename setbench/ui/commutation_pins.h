#pragma once
// `TCommutationPins`: the eight ASI inputs as coloured circles dragged onto the slots
// of the remultiplexers; "Default" and "Set" (one commit after the CRC write, see
// setbench/core/commutation.h).
#include <QWidget>
#include <array>
#include <functional>

#include "setbench/core/commutation.h"

class QMimeData;
class QPushButton;
class QLabel;
class QGroupBox;
class QProgressBar;

namespace orv {

class PinCircle;

class TCommutationPins : public QWidget {
 public:
  static constexpr const char* kMime = "application/x-orv-asi-input";

  TCommutationPins(setbench::SettingsSession& settings, setbench::ModuleAccess& access,
                   const setbench::Identification& id, bool english, QWidget* parent = nullptr);

  // Reads the routing word from the CurrentBank and shows it; false when the read failed.
  bool openCommutation();
  // Shows a word the caller holds (the four-channel window's block) as read and edited.
  void openWithWord(std::uint32_t word);
  const setbench::Commutation& model() const { return model_; }
  // The slot widget of slot k (word order) and the circle of input n (1..8).
  QWidget* slotWidget(int k) const;
  QWidget* inputWidget(int n) const;
  static QMimeData* mimeFor(int input);
  static QColor inputColour(int input);

  bool canDrop(int slot, const QMimeData* mime) const;
  bool dropOn(int slot, const QMimeData* mime);
  void onDefault();
  int onSet();
  QString lastMessage() const { return lastMessage_; }
  QPushButton* setButton() const { return setButton_; }
  void setHiddenHook(std::function<void()> hook) { hiddenHook_ = std::move(hook); }

 protected:
  void hideEvent(QHideEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void redraw();

  setbench::SettingsSession& settings_;
  setbench::ModuleAccess& access_;
  const setbench::Identification& id_;
  setbench::Commutation model_;
  bool english_;
  std::array<PinCircle*, 8> inputs_{};
  std::array<PinCircle*, 8> slots_{};
  QPushButton* defaultButton_ = nullptr;
  QPushButton* setButton_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QString lastMessage_;
  std::function<void()> hiddenHook_;
};

}  // namespace orv
