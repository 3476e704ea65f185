#pragma once
// The ChannelBlock of the channel processor: layout A (1515 data bytes + CRC-16) or B (1452 +
// CRC-16), read from the CurrentBank or the FactoryBank (address bit 23).
#include <cstdint>

#include "frame/bytes.h"
#include "setbench/core/module_access.h"

namespace orv::setbench {

enum class Layout { None, A, B };

inline constexpr std::size_t kLayoutAData = 1515;
inline constexpr std::size_t kLayoutBData = 1452;
inline constexpr std::uint8_t kNoBlockByte = 255;

Layout layoutFromByte(std::uint8_t b);
std::size_t dataSize(Layout l);
inline std::size_t blockSize(Layout l) { return l == Layout::None ? 0 : dataSize(l) + 2; }
const char* layoutName(Layout l);

struct ChannelBlock {
  Layout layout = Layout::None;
  Bytes bytes;  // data + CRC, blockSize(layout) bytes

  bool empty() const { return bytes.empty(); }
  std::uint16_t storedCrc() const;
  std::uint16_t computedCrc() const;
  bool crcValid() const;
  void updateCrc();
};

enum class Bank : std::uint8_t { Current = 0, Factory = 1 };

// Reads the layout byte of the bank, then the whole block. A layout of 255 gives an empty block
// and status 0.
int readBlock(ModuleAccess& access, std::uint8_t unit, Bank bank, ChannelBlock& out);
int readLayoutByte(ModuleAccess& access, std::uint8_t unit, Bank bank, std::uint8_t& out);

}  // namespace orv::setbench
