/*
 * Provides the test doubles and helpers shared by the window tests. app() builds one QApplication
 * for the whole process and points user-scope native QSettings at a temporary folder that lasts
 * until exit. It must run before any widget is created. The presenter and save chooser record what
 * the window asks and return scripted answers. device() builds a DeviceRecord from raw reply
 * bytes. ScriptedNetwork logs each call as one text line and answers from its public fields.
 * whenModal must be armed before the click that opens a dialog, because the dialog's exec blocks
 * that click until it closes.
 */
#include "lanprobe/ui/tests/gui_support.h"

#include <QSettings>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "lanprobe/core/address.h"

namespace lanprobe::ui::test {

QString settingsFolder() {
  // A function-local static, so the folder is created on the first call, gives the same path on
  // every later call and is removed at process exit.
  static QTemporaryDir folder;
  return folder.path();
}

QApplication& app() {
  static int argc = 1;
  static char name[] = "lanprobe_ui_tests";
  static char* argv[] = {name, nullptr};
  // The variable is set only when the caller has not chosen a platform, and before the
  // QApplication exists, because Qt picks its platform plugin when QApplication is constructed.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The lambda runs once and the application is never deleted. argc and argv are statics because
  // QApplication keeps referring to them after construction.
  static QApplication* application = [] {
    auto* a = new QApplication(argc, argv);
    // Set right after construction, so every later QSettings in UserScope, including the window's
    // own, writes below settingsFolder().
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder());
    return a;
  }();
  return *application;
}

// Every message is recorded, whatever its style. Non-questions answer ok. Each question consumes
// the front of answers, or gets no once the queue is empty: with answers {yes}, the first question
// gets yes and the second gets no.
MessageAnswer RecordingPresenter::present(QWidget*, int id, const QString& text, MessageStyle style) {
  shown.push_back({id, text, style});
  if (style != MessageStyle::question) return MessageAnswer::ok;
  if (answers.empty()) return MessageAnswer::no;
  const MessageAnswer a = answers.front();
  answers.pop_front();
  return a;
}

std::vector<int> RecordingPresenter::ids() const {
  std::vector<int> out;
  for (const auto& m : shown) out.push_back(m.id);
  return out;
}

// Each proposed name is appended, so a test can count how many times a save was asked. The fixed
// answer is returned unchanged, and an empty answer stands for Cancel.
QString FixedSaveChooser::choose(QWidget*, const QString& proposedName, const QString& filter, const QString& suffix) {
  proposed.push_back(proposedName);
  lastFilter = filter;
  lastSuffix = suffix;
  return answer;
}

// Lays out a 26-byte reply for DeviceRecord::fromReply: an 8-byte tag at 0, the MAC at 8, then IP,
// mask and gateway at 14, 18 and 22.
DeviceRecord device(MacAddress mac, Ipv4 ip, Ipv4 mask, Ipv4 gateway) {
  std::vector<std::uint8_t> b(26, 0);
  const std::string tag = "TiBbhElO";
  std::copy(tag.begin(), tag.end(), b.begin());
  std::copy(mac.begin(), mac.end(), b.begin() + 8);
  std::copy(ip.begin(), ip.end(), b.begin() + 14);
  std::copy(mask.begin(), mask.end(), b.begin() + 18);
  std::copy(gateway.begin(), gateway.end(), b.begin() + 22);
  return DeviceRecord::fromReply(b);
}

bool ScriptedNetwork::listLocalAdapters(std::vector<LocalAdapter>& out) {
  out = adapters;
  return !out.empty();
}

// The call is logged before the failure check, so failed discoveries still appear in calls.
// devices is cleared first, so a failure leaves it empty. An adapter missing from found succeeds
// with no devices.
bool ScriptedNetwork::discoverDevices(const LocalAdapter& local, std::vector<DeviceRecord>& devices) {
  calls.push_back("discover " + formatAdapter(local));
  devices.clear();
  if (!discoveryWorks) return false;
  if (auto it = found.find(formatAdapter(local)); it != found.end()) devices = it->second;
  return true;
}

bool ScriptedNetwork::blinkDevice(const LocalAdapter& local, const MacAddress& mac) {
  calls.push_back("blink " + formatAdapter(local) + " " + formatMac(mac));
  return false;  // the message follows whatever the result
}

// Logs all five values in order and reports failure, so tests check the window's reaction by the
// logged line alone.
bool ScriptedNetwork::setNetworkParameters(const LocalAdapter& local, const MacAddress& mac, const Ipv4& ip,
                                           const Ipv4& mask, const Ipv4& gateway) {
  calls.push_back("set " + formatAdapter(local) + " " + formatMac(mac) + " " + formatIpv4(ip) + " " +
                  formatIpv4(mask) + " " + formatIpv4(gateway));
  return false;
}

// Without a scripted passport the read fails and reply is left untouched.
bool ScriptedNetwork::readPassportByMac(const LocalAdapter& local, const MacAddress& mac, PassportReply& reply) {
  calls.push_back("passport-mac " + formatAdapter(local) + " " + formatMac(mac));
  if (!passport) return false;
  reply = *passport;
  return true;
}

bool ScriptedNetwork::readPassportByIp(const LocalAdapter& local, const Ipv4& ip, PassportReply& reply) {
  calls.push_back("passport-ip " + formatAdapter(local) + " " + formatIpv4(ip));
  if (!passport) return false;
  reply = *passport;
  return true;
}

// The poller lives in a shared_ptr so that the lambda can reschedule itself. The first check runs
// after the current event, then every 5 ms inside the modal's own event loop until a modal widget
// appears. step then runs once and polling stops.
void whenModal(std::function<void(QWidget*)> step) {
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [poll, step] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      step(modal);
      return;
    }
    QTimer::singleShot(5, *poll);
  };
  QTimer::singleShot(0, *poll);
}

}  // namespace lanprobe::ui::test
