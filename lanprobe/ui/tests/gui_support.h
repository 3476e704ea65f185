#pragma once
// What the window tests share: the application object, recorders for the desktop ports and a
// scripted network.
#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "lanprobe/core/probe_network.h"
#include "lanprobe/ui/ports.h"

namespace lanprobe::ui::test {

// The QApplication (offscreen unless QT_QPA_PLATFORM says otherwise); settings go to a private
// folder, never the user's.
QApplication& app();
QString settingsFolder();

struct ShownMessage {
  int id;
  QString text;
  MessageStyle style;
};

class RecordingPresenter : public MessagePresenter {
 public:
  MessageAnswer present(QWidget*, int id, const QString& text, MessageStyle style) override;
  std::vector<ShownMessage> shown;
  std::deque<MessageAnswer> answers;  // for questions; No when empty
  std::vector<int> ids() const;
};

class FixedSaveChooser : public SaveFileChooser {
 public:
  QString choose(QWidget*, const QString& proposedName, const QString& filter, const QString& suffix) override;
  QString answer;  // empty: Cancel
  std::vector<QString> proposed;
  QString lastFilter, lastSuffix;
};

class RecordingPinger : public PingLauncher {
 public:
  void ping(QWidget*, const QString& address) override { addresses.push_back(address); }
  std::vector<QString> addresses;
};

DeviceRecord device(MacAddress mac, Ipv4 ip, Ipv4 mask = {255, 255, 255, 0}, Ipv4 gateway = {});

class ScriptedNetwork : public ProbeNetwork {
 public:
  bool listLocalAdapters(std::vector<LocalAdapter>& out) override;
  bool discoverDevices(const LocalAdapter& local, std::vector<DeviceRecord>& devices) override;
  bool blinkDevice(const LocalAdapter& local, const MacAddress& mac) override;
  bool setNetworkParameters(const LocalAdapter& local, const MacAddress& mac, const Ipv4& ip, const Ipv4& mask,
                            const Ipv4& gateway) override;
  bool readPassportByMac(const LocalAdapter& local, const MacAddress& mac, PassportReply& reply) override;
  bool readPassportByIp(const LocalAdapter& local, const Ipv4& ip, PassportReply& reply) override;

  std::vector<LocalAdapter> adapters;
  std::map<std::string, std::vector<DeviceRecord>> found;  // per formatAdapter text; missing: none
  bool discoveryWorks = true;
  std::optional<PassportReply> passport;             // what either passport read gives
  std::vector<std::string> calls;                    // "blink 10.0.0.1%eth1 00:..", ...
};

// Runs `step` on the next modal dialog as soon as it is open (polling the event loop).
void whenModal(std::function<void(QWidget*)> step);

}  // namespace lanprobe::ui::test
