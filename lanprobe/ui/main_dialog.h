#pragma once
// Lanprobe's one window: the device list, the language box and the buttons that act on the
// selected device.
#include <QDialog>
#include <vector>

#include "lanprobe/core/passport.h"
#include "lanprobe/core/probe_datagram.h"
#include "lanprobe/core/probe_network.h"
#include "lanprobe/core/string_table.h"
#include "lanprobe/ui/layout_settings.h"
#include "lanprobe/ui/ports.h"

class QComboBox;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace lanprobe::ui {

struct MainDialogServices {
  ProbeNetwork& network;
  MessagePresenter& messages;
  SaveFileChooser& files;
  PingLauncher& ping;
  LayoutSettings& settings;
};

class MainDialog : public QDialog {
  Q_OBJECT
 public:
  explicit MainDialog(MainDialogServices services, QWidget* parent = nullptr);

  UiLanguage language() const { return language_; }
  const std::vector<DeviceRecord>& devices() const { return devices_; }
  const LocalAdapter& chosenAdapter() const { return chosenAdapter_; }

  void refreshDeviceList();
  void blinkClicked();
  void setupClicked();
  void pingClicked();
  void passportClicked();

 signals:
  // After each refresh has refilled the list (and shown its message, if any).
  void refreshed();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  void setCaptions();
  void languageChanged(int index);
  void selectionChanged();
  // Index of the record of the first selected row, or -1.
  int selectedRecord() const;
  void fillRow(int row);
  void savePassport(const Ipv4& deviceIp, const PassportReply& reply);

  MainDialogServices services_;
  UiLanguage language_ = UiLanguage::english;
  std::vector<DeviceRecord> devices_;
  LocalAdapter chosenAdapter_;
  bool firstShow_ = true;

  QTreeWidget* list_;
  QComboBox* languageBox_;
  QPushButton* refresh_;
  QPushButton* blink_;
  QPushButton* ping_;
  QPushButton* setup_;
  QPushButton* passport_;
  QPushButton* close_;
  QTimer* firstRefresh_;
};

}  // namespace lanprobe::ui
