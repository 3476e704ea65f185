/*
 * Holds the DVB-C window's state between show and collect. show decodes a layout B block into a
 * symbol rate, a QAM choice and per-channel slider positions. The handlers then edit that state;
 * while one edit holds a warning, warningEdit and blockedFor refuse every other edit. collect
 * encodes the state into a copy of the shown block, recomputing the output-stage words and the
 * CRC. adoptRouting is the only path by which another window changes shown_.
 */
#include "setbench/core/dvbc_model.h"

#include <algorithm>
#include <tuple>

namespace orv::setbench {

using namespace dvbc;

DvbcShow DvbcModel::show(const ChannelBlock& current, std::uint32_t switchOffMask, int channels) {
  shown_ = current;
  channels_ = std::clamp(channels, 1, kMaxChannels);
  // shown_ and channels_ are stored even when the block is refused, so shownBlock and adoptRouting
  // still see it.
  if (current.layout != Layout::B || current.bytes.size() != blockSize(Layout::B)) return lastShow_ = DvbcShow::NoBlock;
  if (!current.crcValid()) return lastShow_ = DvbcShow::CrcDamaged;
  const Bytes& b = current.bytes;
  symbolRate_ = readLe16(b, kSymbolRateOffset);
  srText_ = std::to_string(symbolRate_);
  srWarning_ = symbolRate_ < kMinSymbolRate || symbolRate_ > kMaxSymbolRate;
  // The symbol rate and QAM fields are read before the DAC check. An InvalidDac result therefore
  // leaves them filled but the channel panels unchanged.
  qamAvailable_ = b[kQamAvailableOffset] & 0x1F;
  qam_ = -1;
  // The lowest set bit wins; if none of bits 0-4 is set, qam_ stays -1.
  for (int i = 0; i < 5 && qam_ < 0; ++i)
    if ((b[kQamSelectedOffset] >> i) & 1) qam_ = i;
  if (b[kDacIdOffset] != kDacId) return lastShow_ = DvbcShow::InvalidDac;

  mask_ = switchOffMask;
  if (channels_ == 1) mask_ &= ~switchOffBit(0);  // a single channel is always on
  const int maximum = sliderMaximum(channels_);
  for (int k = 0; k < kMaxChannels; ++k) {
    DvbcChannel& c = ch_[static_cast<std::size_t>(k)];
    c = {};
    c.present = k < channels_;
    c.maximum = maximum;
    std::tie(c.minLabel, c.maxLabel) = rangeLabels(channels_, k);
    // A channel is on when its switch-off bit is clear; with one channel, bit 18 was cleared just
    // above.
    c.on = (mask_ & switchOffBit(k)) == 0;
    c.checkEnabled = channels_ > 1;
    if (c.present) {
      // A stored position beyond the slider's range is shown (and written) at the range's end.
      place(k, std::clamp<int>(readLe16(b, kPositionsOffset + 2 * static_cast<std::size_t>(k)), 0, maximum));
    }
  }
  return lastShow_ = DvbcShow::Shown;
}

std::optional<int> DvbcModel::warningEdit() const {
  // A symbol-rate warning takes precedence; otherwise the first channel with a warning is
  // reported.
  if (srWarning_) return kSymbolRateEdit;
  for (int k = 0; k < channels_; ++k)
    if (ch_[static_cast<std::size_t>(k)].warning) return k;
  return std::nullopt;
}

bool DvbcModel::blockedFor(int edit) const {
  auto w = warningEdit();
  // An edit is blocked only by another edit's warning, so the warned edit itself can still be
  // corrected.
  return w && *w != edit;
}

void DvbcModel::place(int k, int position) {
  DvbcChannel& c = ch_[static_cast<std::size_t>(k)];
  // The position is clamped here, so moveSlider and editFrequency cannot store an index past the
  // slider's maximum.
  c.position = std::clamp(position, 0, c.maximum);
  c.text = formatMHz(frequencyKHz(k, c.position));
  c.accepted = c.text;
  c.warning = false;
}

bool DvbcModel::editSymbolRate(const std::string& text) {
  if (!editable()) return false;
  if (blockedFor(kSymbolRateEdit)) {
    srText_ = std::to_string(symbolRate_);
    return false;
  }
  const auto v = parseInteger(text);
  if (v && *v <= kMaxSymbolRate) {
    // Retyping the current value is accepted even when it is below range. A module value of 5000
    // typed again clears the warning, while 5500 is put back.
    if (*v == symbolRate_) {
      srText_ = std::to_string(*v);
      srWarning_ = false;
      return true;
    }
    if (*v >= kMinSymbolRate) {
      symbolRate_ = *v;
      srText_ = std::to_string(*v);
      srWarning_ = false;
      return true;
    }
  }
  // A blank edit stays blank and symbolRate_ is kept. collect then writes kFallbackSymbolRate,
  // because the empty text does not parse.
  if (text.find_first_not_of(" \t") == std::string::npos) {
    srText_.clear();
    return false;
  }
  // Out of range or unreadable: the last accepted value comes back.
  srText_ = std::to_string(symbolRate_);
  srWarning_ = symbolRate_ < kMinSymbolRate || symbolRate_ > kMaxSymbolRate;
  return false;
}

bool DvbcModel::editFrequency(int k, const std::string& text) {
  if (!editable() || k < 0 || k >= channels_) return false;
  DvbcChannel& c = ch_[static_cast<std::size_t>(k)];
  if (!c.controlsEnabled()) return false;
  if (blockedFor(k)) {
    c.text = c.accepted;
    return false;
  }
  const auto f = parseMHz(text);
  if (f && *f <= kMaxTypedMHz * 1000) {
    // The check compares text, not frequency: "36,00" retyped matches, but "36" is placed like a
    // new value.
    if (text == c.accepted) {
      c.text = c.accepted;
      c.warning = false;
      return true;
    }
    if (*f >= kMinTypedMHz * 1000) {
      // The slider lands on the nearest position at or below the typed frequency, within its
      // channel's range; the edit then shows that position's frequency, which is what is written.
      const int wanted = positionFor(k, *f);
      place(k, wanted);
      // Positions are compared, not frequencies; at equal positions channel 1 already sits 8 MHz
      // above channel 0.
      if (k == 0 && channels_ > 1 && ch_[1].position < c.position) place(1, c.position);
      return true;
    }
  }
  if (text.find_first_not_of(" \t") == std::string::npos) {
    c.text.clear();
    return false;
  }
  // Out of range or unreadable: the last accepted text comes back.
  c.text = c.accepted;
  c.warning = false;
  return false;
}

bool DvbcModel::moveSlider(int k, int position) {
  if (!editable() || k < 0 || k >= channels_) return false;
  const DvbcChannel& c = ch_[static_cast<std::size_t>(k)];
  // Any visible warning, including the symbol rate's, freezes every slider.
  if (!c.controlsEnabled() || warningEdit()) return false;
  place(k, position);
  // Channel 1 moved above channel 2 takes channel 2 along.
  if (k == 0 && channels_ > 1 && ch_[1].position < ch_[0].position) place(1, ch_[0].position);
  return true;
}

bool DvbcModel::spin(int k, int direction) {
  if (k < 0 || k >= channels_) return false;
  const DvbcChannel& c = ch_[static_cast<std::size_t>(k)];
  const int to = c.position + (direction > 0 ? 1 : -1);
  // The bounds are checked first, so a step past either end returns false without changing
  // anything. The editable check is left to moveSlider.
  if (to < 0 || to > c.maximum) return false;
  return moveSlider(k, to);
}

bool DvbcModel::tick(int k, bool on) {
  if (!editable() || k < 0 || k >= channels_) return false;
  DvbcChannel& c = ch_[static_cast<std::size_t>(k)];
  if (!c.checkEnabled || warningEdit()) return false;
  if (on) {
    mask_ &= ~switchOffBit(k);
  } else if (c.on) {
    mask_ |= switchOffBit(k);
  }
  c.on = on;
  if (on && k == 1) {
    // Channel 2 comes back at or above channel 1 and within 46 MHz of it.
    const int first = ch_[0].position;
    if (c.position < first) place(1, first);
    else if (c.position > first + kChannel2Reach) place(1, first + kChannel2Reach);
  }
  return true;
}

bool DvbcModel::selectQam(int index) {
  // An index is refused unless show found its bit among the available QAM bits.
  if (!editable() || index < 0 || index > 4 || !qamEnabled(index) || warningEdit()) return false;
  qam_ = index;
  return true;
}

std::uint32_t DvbcModel::ncoWordOf(int k) const {
  return ncoWord(frequencyKHz(k, ch_[static_cast<std::size_t>(k)].position));
}

int DvbcModel::centreKHz() const {
  const int first = frequencyKHz(0, ch_[0].position);
  if (channels_ <= 1) return first;
  const int last = frequencyKHz(channels_ - 1, ch_[static_cast<std::size_t>(channels_ - 1)].position);
  // The centre is the truncated mean of the first and last channel frequencies. Two channels at
  // position 0 give (36000 + 44000) / 2 = 40000 kHz.
  return (first + last) / 2;
}

std::uint16_t DvbcModel::centreWordNow() const { return centreWord(centreKHz()); }

std::optional<DvbcCollected> DvbcModel::collect() const {
  if (!editable() || warningEdit()) return std::nullopt;
  DvbcCollected out;
  // Working from a copy of shown_ means every byte the window does not edit goes back as read,
  // including slots of absent channels.
  out.block = shown_;
  Bytes& b = out.block.bytes;
  const int sr = parseInteger(srText_).value_or(kFallbackSymbolRate);
  writeLe16(b, kSymbolRateOffset, static_cast<std::uint16_t>(sr));
  std::uint8_t* section = b.data() + kSectionOffset;
  if (qam_ >= 0) {
    // The upper three bits of the selection byte are kept; only the one-hot bits 0-4 are replaced.
    b[kQamSelectedOffset] = static_cast<std::uint8_t>((b[kQamSelectedOffset] & 0xE0) | (1u << qam_));
    section[kSecQamCode] = static_cast<std::uint8_t>((section[kSecQamCode] & ~0x07) | qamSectionCode(qam_));
  }
  for (int k = 0; k < channels_; ++k) {
    const std::uint32_t w = ncoWordOf(k);
    // Each channel's 24-bit NCO word occupies three bytes, low byte first, at section offset 10 +
    // 3k.
    std::uint8_t* at = section + kSecNco + 3 * static_cast<std::size_t>(k);
    at[0] = static_cast<std::uint8_t>(w);
    at[1] = static_cast<std::uint8_t>(w >> 8);
    at[2] = static_cast<std::uint8_t>(w >> 16);
    writeLe16(b, kPositionsOffset + 2 * static_cast<std::size_t>(k),
              static_cast<std::uint16_t>(ch_[static_cast<std::size_t>(k)].position));
  }
  writeLe16(b, kSectionOffset + kSecRateWord, rateWord(sr));
  // Only 16 bits of each 24-bit rate and clock field are computed, so the third byte is zeroed.
  section[kSecRateWord + 2] = 0;
  writeLe16(b, kSectionOffset + kSecClockWord, clockWord(sr));
  section[kSecClockWord + 2] = 0;
  writeLe16(b, kSectionOffset + kSecCentreWord, centreWordNow());
  // The CRC is recomputed after every field is written, since any later write would invalidate it.
  out.block.updateCrc();
  out.switchOffMask = mask_;
  return out;
}

void DvbcModel::adoptRouting(std::uint32_t word) {
  if (shown_.layout != Layout::B || shown_.bytes.size() != blockSize(Layout::B)) return;
  // A block whose CRC already failed keeps its old CRC, so it still fails crcValid after the new
  // routing is written.
  const bool crcHeld = shown_.crcValid();
  writeLe32(shown_.bytes, kRoutingOffset, word);
  if (crcHeld) shown_.updateCrc();
}

}  // namespace orv::setbench
