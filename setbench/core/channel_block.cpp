/*
 * Reads a channel block from the current or the factory bank and checks or refreshes its CRC-16.
 * The CRC is stored little-endian right after the data bytes. readBlock first reads the bank's
 * first byte to learn the layout, then reads the whole block from the same address. The CRC
 * methods give 0 or do nothing when the bytes do not match the layout's size.
 */
#include "setbench/core/channel_block.h"

#include "setbench/core/crc16.h"

namespace orv::setbench {

Layout layoutFromByte(std::uint8_t b) {
  // Both 0 and 1 mean layout A, 255 means no block, and any other byte means layout B.
  if (b == 0 || b == 1) return Layout::A;
  if (b == kNoBlockByte) return Layout::None;
  return Layout::B;
}

std::size_t dataSize(Layout l) {
  switch (l) {
    case Layout::A: return kLayoutAData;
    case Layout::B: return kLayoutBData;
    default: return 0;
  }
}

const char* layoutName(Layout l) { return l == Layout::A ? "A" : l == Layout::B ? "B" : "none"; }

std::uint16_t ChannelBlock::storedCrc() const {
  const std::size_t n = dataSize(layout);
  // A block too short to hold the CRC gives 0 rather than reading past its end.
  return bytes.size() >= n + 2 ? readLe16(bytes, n) : 0;
}

std::uint16_t ChannelBlock::computedCrc() const {
  const std::size_t n = dataSize(layout);
  return bytes.size() >= n ? crc16(ByteView(bytes.data(), n)) : 0;
}

bool ChannelBlock::crcValid() const {
  // Requires the exact block size, so a longer or shorter buffer never counts as valid.
  return layout != Layout::None && bytes.size() == blockSize(layout) && storedCrc() == computedCrc();
}

void ChannelBlock::updateCrc() {
  // Changes nothing when there is no layout or the size is wrong.
  if (layout == Layout::None || bytes.size() != blockSize(layout)) return;
  writeLe16(bytes, dataSize(layout), computedCrc());
}

int readLayoutByte(ModuleAccess& access, std::uint8_t unit, Bank bank, std::uint8_t& out) {
  Bytes b;
  // The factory bank is selected by setting its address bit. The layout byte is the first byte of
  // the bank, and therefore also the first byte of the block.
  const int st = access.readMemory(unit, bank == Bank::Factory ? kFactoryBankBit : 0, 1, b);
  if (st != 0) return st;
  out = b[0];
  return 0;
}

int readBlock(ModuleAccess& access, std::uint8_t unit, Bank bank, ChannelBlock& out) {
  // Cleared first, so a bank marked 255 returns status 0 with an empty block.
  out = {};
  std::uint8_t layoutByte = 0;
  int st = readLayoutByte(access, unit, bank, layoutByte);
  if (st != 0) return st;
  const Layout layout = layoutFromByte(layoutByte);
  if (layout == Layout::None) return 0;
  Bytes bytes;
  st = access.readMemory(unit, bank == Bank::Factory ? kFactoryBankBit : 0, blockSize(layout), bytes);
  if (st != 0) return st;
  out.layout = layout;
  out.bytes = std::move(bytes);
  return 0;
}

}  // namespace orv::setbench
