#include "scan/station.h"

namespace orv {

MuxdeskStation::MuxdeskStation(std::filesystem::path dataRoot, UiLanguage language, CapturePort* capturePort)
    : reporter(log, MessageCatalogue(Program::Muxdesk, language)),
      capture(link, commands, reporter, state, dataRoot, capturePort),
      dataRoot_(std::move(dataRoot)),
      language_(language) {}

bool MuxdeskStation::open(const SessionParameters& params, MuxdeskSessionView& view,
                          std::function<void()> identified) {
  muxSession.params = params;
  MuxdeskIdentify identify = makeMuxdeskIdentify(link, language_, module);
  return session.openMuxdesk(muxSession, view,
                             [&](MuxdeskSession& s, ByteView info) {
                               identify(s, info);
                               if (identified) identified();
                             }) &&
         module.has_value();
}

bool MuxdeskStation::readModuleFacts() {
  if (!module) return false;
  // A module without the register interface still captures tables through its main and memory
  // units, in the legacy way: the filter at R + 0x61, the packet count in the status byte.
  capture.parameters().mode = module->registerModule ? CaptureMode::Register : CaptureMode::Legacy;
  commands.setModuleNumber(module->moduleNumber);
  commands.setSubCodeOffset(module->subCodeOffset);
  if (!muxSession.tableBlock.empty()) commands.adoptTableBlock(muxSession.tableBlock);
  // A module without the register interface that has no units of a remultiplexer (the
  // transmodulator) cannot be scanned; that is no fault of the module, so nothing is reported.
  const UnitList units = commands.listUnits(module->registerModule);
  if (!module->registerModule && units.state != 0) return false;
  if (units.state == 0) commands.setUnits(units);
  if (auto firmware = commands.readFirmwareRegister()) {
    firmwareText_ = orv::firmwareText(*firmware);
    capture.parameters().firmwareVersion = softwareVersion(*firmware);
  }
  return units.state == 0;
}

}  // namespace orv
