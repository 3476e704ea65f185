#pragma once
// The table-capture unit in miniature, over a transport stream file: the packets of the first
// section on a PID that matches table_id (and section_number, and for a PMT program_number),
// from the packet in which it starts to the packet that completes it. Like a filtering device it
// looks at every section that starts in a packet, also those behind another section.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace psi_test {

class TsFile {
 public:
  explicit TsFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  explicit TsFile(std::vector<std::uint8_t> packets) : data_(std::move(packets)) {}
  std::size_t packetCount() const { return data_.size() / 188; }
  bool ok() const { return packetCount() > 0 && data_[0] == 0x47; }

  std::vector<std::uint8_t> capture(unsigned pid, unsigned tableId, unsigned sectionNumber = 0,
                                    std::optional<unsigned> programNumber = std::nullopt) const {
    for (std::size_t i = 0; i < packetCount(); ++i) {
      const std::uint8_t* p = packet(i);
      if (pidOf(p) != pid || !(p[1] & 0x40) || (p[3] & 0x30) != 0x10) continue;
      // Walk the sections that start here, one behind the other, up to the stuffing.
      for (std::size_t start = 5 + p[4]; start < 188 && p[start] != 0xFF;) {
        const Section s = gather(i, start);
        if (s.bytes.size() < 8 || s.bytes.size() < s.total) break;
        const bool wanted =
            s.bytes[0] == tableId && s.bytes[6] == sectionNumber &&
            (!programNumber || static_cast<unsigned>((s.bytes[3] << 8) | s.bytes[4]) == *programNumber);
        if (wanted) {
          std::vector<std::uint8_t> out;
          for (std::size_t j : s.packets) out.insert(out.end(), packet(j), packet(j) + 188);
          return out;
        }
        start += s.total;
      }
    }
    return {};
  }

 private:
  struct Section {
    std::vector<std::uint8_t> bytes;
    std::size_t total = 0;             // 3 + section_length
    std::vector<std::size_t> packets;  // the PID's packets that carry it
  };

  // The section that starts at `start` of packet i: the rest of that packet, then the payload of
  // the PID's next packets; one that starts a section adds only what lies before its pointer_field
  // target.
  Section gather(std::size_t i, std::size_t start) const {
    Section s;
    const std::uint8_t* p = packet(i);
    s.bytes.assign(p + start, p + 188);
    s.packets.push_back(i);
    for (std::size_t j = i + 1; j < packetCount(); ++j) {
      if (s.bytes.size() >= 3) {
        s.total = 3 + (((s.bytes[1] & 0x0F) << 8) | s.bytes[2]);
        if (s.bytes.size() >= s.total) break;
      }
      const std::uint8_t* q = packet(j);
      if (pidOf(q) != pidOf(p)) continue;
      s.packets.push_back(j);
      if (q[1] & 0x40) {
        const std::size_t end = std::min<std::size_t>(188, 5 + q[4]);
        s.bytes.insert(s.bytes.end(), q + 5, q + end);
        break;
      }
      s.bytes.insert(s.bytes.end(), q + 4, q + 188);
    }
    if (s.bytes.size() >= 3) s.total = 3 + (((s.bytes[1] & 0x0F) << 8) | s.bytes[2]);
    return s;
  }

  const std::uint8_t* packet(std::size_t i) const { return data_.data() + i * 188; }
  static unsigned pidOf(const std::uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }
  std::vector<std::uint8_t> data_;
};

}  // namespace psi_test
