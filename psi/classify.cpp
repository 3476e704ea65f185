#include "psi/classify.h"

namespace orv::psi {

StreamClass streamClassOf(std::uint8_t streamType) {
  if (streamType >= 0x80) return StreamClass::User;
  switch (streamType) {
    case 0x01:  // ISO/IEC 11172-2 video
    case 0x02:  // ISO/IEC 13818-2 video
    case 0x11:
    case 0x1B:  // H.264 AVC
      return StreamClass::Video;
    case 0x03:  // ISO/IEC 11172-3 audio
    case 0x04:  // ISO/IEC 13818-3 audio
    case 0x0F:  // ISO/IEC 13818-7 audio (ADTS)
      return StreamClass::Audio;
    case 0x06:  // PES private data: AC-3, teletext, subtitles
      return StreamClass::Pes;
    default:
      return StreamClass::None;
  }
}

std::string_view serviceClassOf(std::uint8_t serviceType) {
  if (serviceType >= 0x80) return service_class::kUserDefined;
  switch (serviceType) {
    case 0x01: return service_class::kVideo;
    case 0x02: return service_class::kRadio;
    case 0x05: return service_class::kVideoNvod;
    case 0x0C: return service_class::kDataBroadcast;
    case 0x11:
    case 0x19: return service_class::kVideoAvc;
    case 0x1B: return service_class::kVideoAvcNvod;
    default: return {};
  }
}

}  // namespace orv::psi
