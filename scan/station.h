#pragma once
// One Muxdesk connection to a remultiplexer module and everything that hangs on it: the report
// log, the link and the server session, the identified module, its command set, the per-input
// scan state and the table capture. The window and the terminal front end each hold one and
// drive the same workflows on it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "frame/device_link.h"
#include "frame/event_log.h"
#include "frame/report.h"
#include "frame/session.h"
#include "frame/ui_language.h"
#include "psi/asi_pin.h"
#include "remux/identification.h"
#include "remux/remux_commands.h"
#include "scan/table_capture.h"

namespace orv {

class MuxdeskStation {
 public:
  // dataRoot: the program's data root (Table_PSI/ and ErrorTable/ lie below it).
  MuxdeskStation(std::filesystem::path dataRoot, UiLanguage language, CapturePort* capturePort);

  // Connect, log in, read the module record, identify the module and take the data bus. False
  // when the session did not reach the module; the view has been told why. `identified` runs as
  // soon as the module is known, before the bus is taken (the window shows the module then).
  bool open(const SessionParameters& params, MuxdeskSessionView& view, std::function<void()> identified = {});
  // After the session: the module's units and its firmware register, into the command set and
  // the capture parameters (legacy capture for a module without the register interface). False
  // when the unit list could not be read.
  bool readModuleFacts();
  // "Altera -v ..." from the firmware register read by readModuleFacts; empty before.
  const std::string& firmwareText() const { return firmwareText_; }

  const std::filesystem::path& dataRoot() const { return dataRoot_; }
  UiLanguage language() const { return language_; }

  EventLog log;
  Reporter reporter;
  DeviceLink link{LinkVariant::Muxdesk};
  Session session{link, reporter};
  MuxdeskSession muxSession;
  std::optional<RemuxModule> module;
  RemuxCommands commands{link, reporter};
  psi::PsiState state;
  TableCapture capture;

 private:
  std::filesystem::path dataRoot_;
  UiLanguage language_;
  std::string firmwareText_;
};

}  // namespace orv
