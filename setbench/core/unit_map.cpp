/*
 * Turns the unit-list answer into a UnitMap by walking (kind, address) byte pairs and filing each
 * address under a role chosen by its kind; an odd trailing byte is ignored. Later pairs for a
 * single-unit role overwrite earlier ones, and list roles keep only the first three or six
 * entries.
 */
#include "setbench/core/unit_map.h"

namespace orv::setbench {

UnitMap decodeUnitMap(std::uint8_t slot, ByteView pairs) {
  UnitMap m;
  m.slot = slot;
  bool known = false;
  bool inputGroupSet = false;
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const std::uint8_t kind = pairs[i], address = pairs[i + 1];
    switch (kind) {
      case 3: case 8: case 17: case 18: case 19: case 21: case 31: case 36: case 37:
        m.mainUnit = address;
        m.mainKind = kind;
        if (kind == 31) m.fourChannelDvbc = true;
        break;
      case 12: m.retransmitter = address; m.hasKind12 = true; break;
      case 11: case 20: m.channelProcessor = address; m.channelProcessorKind = kind; break;
      case 4: case 9: case 14: case 15: case 16: case 23: case 28:
        if (kind == 16) m.hasKind16 = true;
        if (m.channelCount < 3) {
          m.channelUnits[static_cast<std::size_t>(m.channelCount)] = address;
          m.channelKinds[static_cast<std::size_t>(m.channelCount)] = kind;
          ++m.channelCount;
        }
        break;
      case 24: case 33: case 34:
        if (m.inputCountA < 6) {
          m.inputsA[static_cast<std::size_t>(m.inputCountA)] = address;
          m.inputKindsA[static_cast<std::size_t>(m.inputCountA)] = kind;
          ++m.inputCountA;
        }
        // showInputSignalType stays true only while every A input so far is kind 24; the first 33
        // or 34 latches it false. sdiDefault follows the last A input alone.
        if (kind == 24 && !inputGroupSet) m.showInputSignalType = true;
        if (kind != 24) { m.showInputSignalType = false; inputGroupSet = true; }
        m.sdiDefault = kind != 24;
        break;
      case 25:
        if (m.inputCountB < 6) m.inputsB[static_cast<std::size_t>(m.inputCountB++)] = address;
        break;
      case 6: case 13: m.synthesizer1 = address; m.synthesizer1Kind = kind; break;
      case 10: m.synthesizer2 = address; break;
      // continue skips setting known, so pairs {99,0x10} give status 104, while {3,0x10, 99,0x11}
      // give mainUnit 0x10 and status 0.
      default: continue;  // not in the table: ignored
    }
    known = true;
  }
  m.status = known ? 0 : 104;
  return m;
}

}  // namespace orv::setbench
