#pragma once
// The tables Muxdesk writes into an input folder for what the scan does not capture: a NIT for
// every scanned input, and an SDT for an input scanned without one, built from the programs its
// channel model file records. With them every input folder holds the full set of tables the
// output side and the archive read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/message_catalogue.h"
#include "output/nit.h"
#include "psi/asi_pin.h"
#include "psi/channel_model.h"
#include "psi/section_writer.h"

namespace orv {

inline constexpr std::string_view kDefaultProviderName = "OrvTV";  // NETWORK_NAME / DEFAULT_PROVIDER
inline constexpr std::string_view kSubstituteProvider = "Unknow";
inline constexpr std::uint16_t kSubstituteTransportStreamId = 0x0070;
inline constexpr std::uint16_t kSubstituteOriginalNetworkId = 0x00D2;
// 244 bytes of name leave the service descriptor (and the descriptor loop, 11 bytes besides the
// name) within their 8-bit lengths.
inline constexpr std::size_t kMaxSubstituteNameBytes = 244;
inline constexpr int kMsgNotDefined = 132;

enum class SubstituteStatus {
  Written,
  NoFolder,              // the input folder is not set or does not exist; nothing written
  FileFailure,           // a table file could not be written; the old files stay as they were
  ChannelModelNotSaved,  // NIT.tpsi is written, StreamInfo.ini could not be saved
  TooManyServices,       // the channel model records more programs than an SDT can carry
};

struct SubstituteNitResult {
  SubstituteStatus status = SubstituteStatus::Written;
  std::filesystem::path file;
};

// NIT.tpsi (one packet: network name, an empty service list, the delivery values) into the input
// folder, then DEFAULT_PROVIDER=OrvTV into section NETWORK_NAME of the input's StreamInfo.ini.
// Sets pin.nitWritten once the file is in place. The caller passes cableDeliveryFor(the
// module's output) where the module is known.
SubstituteNitResult writeSubstituteNit(psi::ASI_PIN& pin,
                                       const output::CableDelivery& delivery = output::kDefaultCableDelivery);

// The service_type a program's TypeOrv gives in the substitute SDT.
std::uint8_t substituteServiceType(const std::optional<std::string>& typeOrv);

// The substitute SDT of a channel model, without files: one service per program section in file
// order, split into sections of at most 1,024 bytes.
struct SubstituteSdt {
  SubstituteStatus status = SubstituteStatus::Written;
  std::vector<Bytes> sections;               // each with its CRC_32
  std::size_t services = 0;
  std::vector<std::string> skippedSections;  // section names that are no program number
  std::vector<std::string> shortenedNames;   // sections whose PROGRAM_NAME was cut to 244 bytes
};
// missingName: what a section without PROGRAM_NAME is called, in Windows-1251.
SubstituteSdt buildSubstituteSdt(const psi::ChannelModel& model, std::string_view missingName);

struct SubstituteSdtResult : SubstituteSdt {
  std::vector<std::filesystem::path> files;       // SDT.tpsi, SDT_1.tpsi, ... in section order
  std::vector<std::string> tableNames;            // "sdt", "sdt_1", ... added to pin.sdtTableNames
  std::vector<std::filesystem::path> staleLeft;   // older section files that could not be removed
};

// Builds the SDT from pin.channelModel and writes its sections as SDT.tpsi, SDT_1.tpsi, ... into
// the input folder, all or none, replacing an earlier SDT of the folder and removing its further
// sections beyond the new last one. A missing PROGRAM_NAME reads as message 132 in the
// catalogue's language.
SubstituteSdtResult writeSubstituteSdt(psi::ASI_PIN& pin, const MessageCatalogue& catalogue);

}  // namespace orv
