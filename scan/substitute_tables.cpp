#include "scan/substitute_tables.h"

#include <algorithm>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "psi/classify.h"
#include "psi/sdt_writer.h"
#include "psi/dvb_text.h"
#include "scan/table_capture.h"
#include "scan/table_files.h"

namespace orv {
namespace {

constexpr std::string_view kNitTableName = "NIT";
constexpr std::uint8_t kRunningStatusRunning = 4;
constexpr std::uint8_t kServiceTypeTelevision = 0x01;
constexpr std::uint8_t kServiceTypeRadio = 0x02;
constexpr std::uint8_t kServiceTypeUser = 0xFE;
constexpr std::uint8_t kServiceTypeUnknown = 0x00;

bool folderUsable(const std::filesystem::path& folder) {
  std::error_code ec;
  // An empty path, or a path that cannot be checked, counts as no folder.
  return !folder.empty() && std::filesystem::is_directory(folder, ec);
}

std::string lower(std::string s) {
  // Lowers ASCII letters only; every other byte, Windows-1251 letters included, is left unchanged.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Other spellings of a table we have just written would be found by the case-blind lookups
// beside ours (a "Nit.tpsi" from an older run beside the new "NIT.tpsi"); they go.
void removeOtherSpellings(const std::filesystem::path& folder, const std::filesystem::path& written) {
  for (const auto& v : tableFileVariants(folder, written.filename().string())) {
    std::error_code ec;
    // The comparison is an exact path match, so only the file just written is kept.
    if (v != written) std::filesystem::remove(v, ec);
  }
}

}  // namespace

SubstituteNitResult writeSubstituteNit(psi::ASI_PIN& pin, const output::CableDelivery& delivery) {
  SubstituteNitResult r;
  if (!folderUsable(pin.folder)) {
    r.status = SubstituteStatus::NoFolder;
    return r;
  }
  output::NitContent content;
  content.delivery = delivery;
  const output::BuiltNit nit = output::buildNit(content);
  r.file = pin.folder / (std::string(kNitTableName) + std::string(kTableFileExtension));
  // A delivery the descriptor cannot code is a caller's mistake; no file rather than a wrong one.
  if (nit.status != output::NitStatus::Ok || !writeFileAtomically(r.file, nit.packets)) {
    r.status = SubstituteStatus::FileFailure;
    return r;
  }
  removeOtherSpellings(pin.folder, r.file);
  // Set before the channel model is saved, so a failed save still counts the NIT as written and is
  // reported as ChannelModelNotSaved.
  pin.nitWritten = true;

  pin.channelModel.ini().writeString(psi::kNetworkNameSection, psi::key::kDefaultProvider, kDefaultProviderName);
  if (!pin.channelModel.save()) r.status = SubstituteStatus::ChannelModelNotSaved;
  return r;
}

std::uint8_t substituteServiceType(const std::optional<std::string>& typeOrv) {
  namespace sc = psi::service_class;
  // A section with no type key gets service type 0x00.
  if (!typeOrv) return kServiceTypeUnknown;
  const std::string_view t = *typeOrv;
  if (t == sc::kVideo || t == sc::kVideoAvc || t == sc::kVideoNvod || t == sc::kVideoAvcNvod)
    return kServiceTypeTelevision;
  if (t == sc::kUserDefined) return kServiceTypeUser;
  if (t == sc::kRadio) return kServiceTypeRadio;
  return kServiceTypeUnknown;
}

SubstituteSdt buildSubstituteSdt(const psi::ChannelModel& model, std::string_view missingName) {
  SubstituteSdt out;
  const IniFile& ini = model.ini();
  std::vector<psi::SdtServiceEntry> entries;
  for (const std::string& section : model.programSections()) {
    const auto number = parseIniNumber(section);
    // A section name that does not parse as a number from 0 to 65535 gives no service and is
    // listed as skipped.
    if (!number || *number < 0 || *number > 0xFFFF) {
      out.skippedSections.push_back(section);
      continue;
    }
    std::string name = ini.value(section, psi::key::kProgramName).value_or(std::string(missingName));
    if (name.size() > kMaxSubstituteNameBytes) {
      // Cut by byte count; each section shortened this way is listed in shortenedNames.
      name.resize(kMaxSubstituteNameBytes);
      out.shortenedNames.push_back(section);
    }
    psi::SdtServiceEntry e;
    e.service_id = static_cast<std::uint16_t>(*number);
    e.EIT_present_following_flag = true;
    e.running_status = kRunningStatusRunning;
    // The clamp above keeps the descriptor within its length, so it is always there.
    e.descriptors = *psi::serviceDescriptor(substituteServiceType(ini.value(section, psi::key::kTypeOrv)),
                                            kSubstituteProvider, name);
    entries.push_back(std::move(e));
  }
  // Set before the sections are built, so a TooManyServices result still reports the count.
  out.services = entries.size();

  psi::SdtTableHeader header;
  header.transport_stream_id = kSubstituteTransportStreamId;
  header.original_network_id = kSubstituteOriginalNetworkId;
  psi::SdtSections sdt = psi::writeSdtSections(header, entries);
  if (sdt.status != psi::SdtWriteStatus::Ok) {
    out.status = SubstituteStatus::TooManyServices;
    return out;
  }
  out.sections = std::move(sdt.sections);
  return out;
}

SubstituteSdtResult writeSubstituteSdt(psi::ASI_PIN& pin, const MessageCatalogue& catalogue) {
  SubstituteSdtResult r;
  if (!folderUsable(pin.folder)) {
    r.status = SubstituteStatus::NoFolder;
    return r;
  }
  // Only the SubstituteSdt part of the result is overwritten; status included, which is why it is
  // checked next.
  static_cast<SubstituteSdt&>(r) =
      buildSubstituteSdt(pin.channelModel, psi::utf8ToWindows1251(catalogue.message(kMsgNotDefined)));
  if (r.status != SubstituteStatus::Written) return r;

  std::vector<FileImage> images;
  for (std::size_t k = 0; k < r.sections.size(); ++k) {
    // Section k gets the same name the scan gives a captured SDT section k.
    const std::string name = tableName(sdtFilter(static_cast<std::uint8_t>(k)));
    images.push_back({pin.folder / (name + std::string(kTableFileExtension)),
                      psi::packetizeSection(r.sections[k], psi::kSdtPid)});
    r.tableNames.push_back(lower(name));
  }
  // Either all section files are written or the result is FileFailure with no table names.
  if (!writeFilesAtomically(images)) {
    r.status = SubstituteStatus::FileFailure;
    r.tableNames.clear();
    return r;
  }
  for (const FileImage& image : images) r.files.push_back(image.path);

  // Sections of an earlier, longer SDT, and other spellings of ours, would be read as part of
  // this one.
  for (const SdtSectionFile& f : sdtSectionFileVariants(pin.folder)) {
    if (std::find(r.files.begin(), r.files.end(), f.path) != r.files.end()) continue;
    std::error_code ec;
    // A file already gone returns false with no error and is not listed; only real removal errors
    // land in staleLeft.
    if (!std::filesystem::remove(f.path, ec) && ec) r.staleLeft.push_back(f.path);
  }

  // Names are added to the pin's list only if they are not already in it.
  for (const std::string& name : r.tableNames)
    if (std::find(pin.sdtTableNames.begin(), pin.sdtTableNames.end(), name) == pin.sdtTableNames.end())
      pin.sdtTableNames.push_back(name);
  return r;
}

}  // namespace orv
