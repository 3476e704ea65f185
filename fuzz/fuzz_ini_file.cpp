// libFuzzer entry: arbitrary bytes as an INI file (StreamInfo.ini, Client.ini are read from
// disk and may be damaged): reading must not fail, the written text must read back as itself,
// and the channel model readers must stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ini_file.h"
#include "psi/channel_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  orv::IniFile ini = orv::IniFile::parse(text);
  const std::string written = ini.text();
  if (orv::IniFile::parse(written).text() != written) std::abort();
  orv::psi::ChannelModel model;
  model.ini() = ini;
  for (const std::string& section : model.programSections()) {
    orv::psi::ProgramRecord r = model.readProgram(section);
    if (r.audio.size() > 256 || r.teletext.size() > 256 || r.pcrPid > 0x1FFF) std::abort();
  }
  ini.writeString("0x0001", std::string(text.substr(0, 16)), text.substr(0, 64));
  const std::string again = ini.text();
  if (orv::IniFile::parse(again).text() != again) std::abort();
  return 0;
}
