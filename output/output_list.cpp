/*
 * Keeps the two vectors of the output program list in step, and maps a module's capacity code,
 * firmware version and scrambling flag to its program and PID limits.
 */
#include "output/output_list.h"

namespace orv::output {

void OutputProgramList::insert(std::size_t index, OutputEntry entry) {
  // An index past the end appends instead of failing.
  if (index > entries.size()) index = entries.size();
  numbers.insert(numbers.begin() + static_cast<std::ptrdiff_t>(index), entry.programNumber);
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
}

void OutputProgramList::erase(std::size_t index) {
  // An out-of-range index is ignored; otherwise both vectors lose the same slot.
  if (index >= entries.size()) return;
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
  numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(index));
}

Capacity capacityFor(int capacityCode, int firmwareVersion, bool scrambling) {
  Capacity capacity;
  capacity.code = capacityCode;
  capacity.scrambling = scrambling;
  switch (capacityCode) {
    case 14:
      capacity.permitted = 14;
      capacity.caGroups = 2;
      capacity.pidCapacity = 48;
      capacity.captionSuffix = true;
      break;
    case 19:
      // Code 19 on firmware 5 allows 29 programs and 94 PIDs; on firmware 4 it allows 19 programs
      // and 128 PIDs.
      if (firmwareVersion > 4) {
        capacity.permitted = 29;
        capacity.pidCapacity = 94;
      } else {
        capacity.permitted = 19;
        capacity.pidCapacity = 128;
        capacity.captionSuffix = true;
      }
      capacity.caGroups = 8;
      break;
    default:
      // An unknown code keeps permitted at 0, so offersGroups() is false and caGroups stays 0.
      return capacity;
  }
  if (!scrambling) capacity.caGroups = 0;
  return capacity;
}

}  // namespace orv::output
