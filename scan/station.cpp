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
  if (!module || !module->registerModule) return false;
  commands.setModuleNumber(module->moduleNumber);
  commands.setSubCodeOffset(module->subCodeOffset);
  if (!muxSession.tableBlock.empty()) commands.adoptTableBlock(muxSession.tableBlock);
  const UnitList units = commands.listUnits();
  if (units.state == 0) commands.setUnits(units);
  if (auto firmware = commands.readFirmwareRegister()) {
    firmwareText_ = orv::firmwareText(*firmware);
    capture.parameters().firmwareVersion = softwareVersion(*firmware);
  }
  return units.state == 0;
}

}  // namespace orv
