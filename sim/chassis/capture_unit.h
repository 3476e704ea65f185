#pragma once
// The remultiplexer's table-capture unit: a filter (PID, table_id, section number and, with bit
// 0x80 of the control value, program number) armed by a rising bit 0 of control register 0; the
// next matching section of the selected input is stored into packet memory with the firmware's
// layout, and the status register shows it. The same control register starts the rate
// measurement (bit 0x40): 0x380A then keeps the peak of the measurement table's PIDs from the
// pulse on, 0x3808 their rate now, and 0x3804 / 0x380E the rate of the PIDs the remap table puts
// out. The inputs play at a constant rate, so the peak of a PID set is its rate. Like a filtering device it finds a section wherever it starts in a
// packet, also behind other sections. Faults can be asked for per table, so a client's retry
// paths can be driven from a test.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/chassis/input_config.h"
#include "sim/chassis/input_signals.h"
#include "sim/chassis/memory_unit.h"
#include "sim/chassis/remux_registers.h"
#include "sim/chassis/ts_input.h"

namespace orv::sim {

class CaptureUnit {
 public:
  static constexpr std::uint16_t kRegisterBase = 0x5000;
  static constexpr std::uint8_t kStartBit = 0x01;
  static constexpr std::uint8_t kMeasureBit = 0x40;
  static constexpr std::uint8_t kProgramFilterBit = 0x80;
  static constexpr std::uint8_t kOldMeasurementMode = 0x1C;
  static constexpr int kMaxStoredPackets = 15;  // what the 4-bit count can say

  // inputs[i] plays on input i + 1; an input without a signal in `signals` carries nothing. Installs
  // itself on the registers; the unit must outlive none of the references.
  CaptureUnit(RemuxRegisters& registers, MemoryUnit& memory, const InputSignals& signals, std::vector<TsStream> inputs,
              CaptureSettings settings);

  // Packets stored by the last capture, as stored (faults applied); for tests and traces.
  const std::vector<TsPacket>& lastCapture() const { return lastCapture_; }
  int captures() const { return captures_; }
  // What the inputs play, for the module's play-out.
  const std::vector<TsStream>& inputs() const { return inputs_; }
  const InputSignals& signals() const { return signals_; }
  // The rate the module puts on air now (kbit/s), for 0x3804 and 0x380E; nullopt while nothing is
  // programmed. Without a source the two registers count the remap table's input PIDs.
  void setWorkingRateSource(std::function<std::optional<std::uint16_t>()> source) {
    workingRateSource_ = std::move(source);
  }

  int softwareVersion() const { return registers_.byte(reg::kFirmware) >> 3; }
  std::uint16_t packetMemoryBase() const { return softwareVersion() >= 6 ? 0x2000 : 0x3000; }
  std::uint16_t packetStride() const { return softwareVersion() >= 6 ? 188 : 256; }

 private:
  struct Filter {
    std::uint16_t pid = 0;
    std::uint8_t tableId = 0;
    std::uint8_t section = 0;
    std::optional<std::uint16_t> programNumber;
    int input = 0;  // 0-based
  };

  void onControl0(std::uint8_t value);
  void arm(bool programFilter);
  void refreshStatus();
  void refreshActiveInputs();
  void refreshDensity();
  void refreshWorkingRate();
  // A byte of the stored packets: packet index, offset in the packet.
  using PacketByte = std::pair<std::size_t, std::size_t>;
  struct Caught {
    std::vector<TsPacket> packets;  // from the one the section starts in to the one it ends in
    PacketByte extensionLowByte;    // where the section's table_id_extension low byte lies
  };
  std::optional<Caught> findSection(const Filter& f, bool tooMany) const;
  void applyFaults(const Filter& f, std::vector<TsPacket>& packets, const PacketByte& extensionLowByte, bool& never,
                   bool& tooMany);
  int selectedInput() const { return registers_.byte(reg::kControl1) & 0x07; }

  RemuxRegisters& registers_;
  MemoryUnit& memory_;
  const InputSignals& signals_;
  std::vector<TsStream> inputs_;
  CaptureSettings settings_;
  std::vector<int> faultHits_;
  std::uint8_t control0_ = 0;
  std::uint8_t rest3802_ = 0;  // what the configuration put beside the signal bits

  int armedInput_ = 0;  // 0-based
  bool peakRestarted_ = false;  // 0x380A holds a peak counted since a bit-6 pulse

  bool pending_ = false;    // armed, section not yet shown
  bool captured_ = false;
  bool never_ = false;
  int readsSinceArm_ = 0;
  int storedCount_ = 0;
  int captures_ = 0;
  std::vector<TsPacket> lastCapture_;
  std::function<std::optional<std::uint16_t>()> workingRateSource_;
};

}  // namespace orv::sim
