/*
 * Packs SDT service entries into as few sections as fit and builds service descriptors for them.
 * writeSdtSections works in two passes. The first assigns entries to sections in order, so the
 * section count is known before any header is written. The second writes each section through
 * SectionWriter, which closes it with its CRC_32. An entry too big for an empty section, or a
 * table needing more than 256 sections, gives no sections at all.
 */
#include "psi/sdt_writer.h"

namespace orv::psi {
namespace {

// The bytes of an SDT section around its service loop: the long-form header, original_network_id,
// reserved_future_use, and the CRC_32.
constexpr std::size_t kSdtFixedBytes = 8 + 3 + kSectionCrcBytes;
// service_id, the EIT flags byte, and the two bytes holding running_status, free_CA_mode and the
// 12-bit descriptors_loop_length.
constexpr std::size_t kServiceEntryHeader = 5;
constexpr std::size_t kMaxDescriptorsLoop = 0x0FFF;
constexpr std::size_t kMaxSections = 256;
constexpr std::size_t kMaxServiceDescriptorBody = 255;

// A service with 20 descriptor bytes takes 25 bytes of the loop.
std::size_t entrySize(const SdtServiceEntry& e) { return kServiceEntryHeader + e.descriptors.size(); }

void writeEntry(SectionWriter& w, const SdtServiceEntry& e) {
  w.u16(e.service_id);
  // The six reserved_future_use bits go out as ones, above the two EIT flags.
  w.u8(static_cast<std::uint8_t>(0xFC | (e.EIT_schedule_flag ? 0x02 : 0) | (e.EIT_present_following_flag ? 0x01 : 0)));
  const auto length = static_cast<std::uint16_t>(e.descriptors.size());
  // The top four bits of the 12-bit loop length share this byte; writeSdtSections has already
  // checked the length against 0x0FFF.
  w.u8(static_cast<std::uint8_t>(((e.running_status & 0x07) << 5) | (e.free_CA_mode ? 0x10 : 0) | (length >> 8)));
  w.u8(static_cast<std::uint8_t>(length));
  w.append(e.descriptors);
}

}  // namespace

SdtSections writeSdtSections(const SdtTableHeader& header, std::span<const SdtServiceEntry> services) {
  SdtSections out;
  constexpr std::size_t kRoom = kMaxSectionBytes - kSdtFixedBytes;

  // Which services go to which section, decided before anything is written, since every
  // section carries the number of the last one.
  std::vector<std::size_t> firsts{0};
  std::size_t used = 0;
  for (std::size_t i = 0; i < services.size(); ++i) {
    const std::size_t size = entrySize(services[i]);
    if (size > kRoom || services[i].descriptors.size() > kMaxDescriptorsLoop) {
      out.status = SdtWriteStatus::EntryTooLong;
      return out;
    }
    // An entry that overflows the current section starts the next one, and the count restarts from
    // that entry.
    if (used + size > kRoom) {
      firsts.push_back(i);
      used = 0;
    }
    used += size;
  }
  if (firsts.size() > kMaxSections) {
    out.status = SdtWriteStatus::TooManySections;
    return out;
  }

  // There are at most 256 sections, so the last index is at most 255 and fits the byte.
  const auto last = static_cast<std::uint8_t>(firsts.size() - 1);
  for (std::size_t s = 0; s < firsts.size(); ++s) {
    SectionWriter w({header.table_id, header.transport_stream_id, header.version_number,
                     static_cast<std::uint8_t>(s), last, true});
    w.u16(header.original_network_id);
    w.u8(0xFF);  // reserved_future_use
    const std::size_t end = s + 1 < firsts.size() ? firsts[s + 1] : services.size();
    for (std::size_t i = firsts[s]; i < end; ++i) writeEntry(w, services[i]);
    auto section = w.finish();
    if (!section) {  // cannot happen with the sizes checked above; refuse rather than guess
      out.status = SdtWriteStatus::EntryTooLong;
      out.sections.clear();
      return out;
    }
    out.sections.push_back(std::move(*section));
  }
  return out;
}

std::optional<Bytes> serviceDescriptor(std::uint8_t serviceType, std::string_view provider,
                                       std::string_view name) {
  // descriptor_length covers service_type and the two name-length bytes as well as the names.
  if (3 + provider.size() + name.size() > kMaxServiceDescriptorBody) return std::nullopt;
  Bytes d;
  d.reserve(5 + provider.size() + name.size());
  d.push_back(kTagService);
  d.push_back(static_cast<std::uint8_t>(3 + provider.size() + name.size()));
  d.push_back(serviceType);
  d.push_back(static_cast<std::uint8_t>(provider.size()));
  d.insert(d.end(), provider.begin(), provider.end());
  d.push_back(static_cast<std::uint8_t>(name.size()));
  d.insert(d.end(), name.begin(), name.end());
  return d;
}

}  // namespace orv::psi
