#pragma once
// What a stream_type or a service_type means to Muxdesk: the stream classes that decide under
// which key of the channel model a stream is recorded, and the service class texts that name a
// program's type everywhere (channel model key TypeOrv, service records, output side).
#include <cstdint>
#include <string_view>

namespace orv::psi {

enum class StreamClass { None, Video, Audio, Pes, User };

// None for stream types that are not taken over (they are skipped when a PMT is decoded).
StreamClass streamClassOf(std::uint8_t streamType);

// The service class texts, exactly as they are stored.
namespace service_class {
inline constexpr std::string_view kVideo = "~ video";
inline constexpr std::string_view kRadio = "~ radio";
inline constexpr std::string_view kVideoNvod = "~ video(NVOD)";
inline constexpr std::string_view kVideoAvc = "~ video(AVC h.264)";
inline constexpr std::string_view kVideoAvcNvod = "~ video(AVC h.264 NVOD)";
inline constexpr std::string_view kDataBroadcast = "~data broadcast";
inline constexpr std::string_view kOtaStream = "~ota stream";
inline constexpr std::string_view kUserDefined = "~defined by user";
}  // namespace service_class

// The class of an SDT service_type; empty for types that give no class.
std::string_view serviceClassOf(std::uint8_t serviceType);

// A service of this name is the receivers' software update whatever its service_type says.
inline constexpr std::string_view kOtaServiceName = "OTA_Stream";

}  // namespace orv::psi
