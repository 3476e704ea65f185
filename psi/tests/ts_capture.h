#pragma once
// The table-capture unit in miniature, over a transport stream file: the packets of the first
// section on a PID that matches table_id (and section_number, and for a PMT program_number),
// from its payload_unit_start packet to the packet that completes it.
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
  std::size_t packetCount() const { return data_.size() / 188; }
  bool ok() const { return packetCount() > 0 && data_[0] == 0x47; }

  std::vector<std::uint8_t> capture(unsigned pid, unsigned tableId, unsigned sectionNumber = 0,
                                    std::optional<unsigned> programNumber = std::nullopt) const {
    for (std::size_t i = 0; i < packetCount(); ++i) {
      const std::uint8_t* p = packet(i);
      if (pidOf(p) != pid || !(p[1] & 0x40) || (p[3] & 0x30) != 0x10) continue;
      std::size_t start = 5 + p[4];
      if (start + 8 > 188) continue;
      const std::uint8_t* s = p + start;
      if (s[0] != tableId || s[6] != sectionNumber) continue;
      if (programNumber && static_cast<unsigned>((s[3] << 8) | s[4]) != *programNumber) continue;
      std::size_t need = start - 4 + 3 + (((s[1] & 0x0F) << 8) | s[2]);  // payload bytes
      std::vector<std::uint8_t> out(p, p + 188);
      std::size_t have = 184;
      for (std::size_t j = i + 1; have < need && j < packetCount(); ++j) {
        if (pidOf(packet(j)) != pid) continue;
        out.insert(out.end(), packet(j), packet(j) + 188);
        have += 184;
      }
      return out;
    }
    return {};
  }

 private:
  const std::uint8_t* packet(std::size_t i) const { return data_.data() + i * 188; }
  static unsigned pidOf(const std::uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }
  std::vector<std::uint8_t> data_;
};

}  // namespace psi_test
