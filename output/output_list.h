#pragma once
// What the composition hands to the table builder, the module programming and the estimate: the
// output program list (one entry per program going to the output, in the order the groups put
// them) and the capacity of the module the composition is made for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::output {

// The nine groups: CA1..CA8 (scrambling groups, CA1 drives the others) and FTA.
inline constexpr int kGroupCount = 9;
inline constexpr int kCa1 = 0;
inline constexpr int kFta = 8;
inline constexpr int kCa1Limit = 8;
inline constexpr bool isCaGroup(int group) { return group >= 0 && group < kFta; }

struct OutputEntry {
  std::string programNumber;  // "0x" + four upper-case hex digits: the program's number on its input
  int input = 0;              // 0..7
  bool scrambled = false;     // sits in a CA group
  std::string bitrate;        // the text after the input tree's bitrate prefix ("3.125")
  int group = kFta;           // 0..8
  int position = 0;           // slot in its group, from 0
};

// The output program list and its parallel list of program numbers (same order, same length).
struct OutputProgramList {
  std::vector<OutputEntry> entries;
  std::vector<std::string> numbers;

  std::size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  void insert(std::size_t index, OutputEntry entry);
  void append(OutputEntry entry) { insert(entries.size(), std::move(entry)); }
  void erase(std::size_t index);
  void clear() {
    entries.clear();
    numbers.clear();
  }
};

// How many programs the module's output may carry and which groups it offers. The program
// capacity code comes with the module's identification (14 or 19); the firmware version (bits
// 7..3 of register 0x3801) lifts a code-19 module above version 4 to 29 programs.
struct Capacity {
  int code = 0;             // 14 or 19; anything else offers no group
  int permitted = 0;        // P: programs in the whole output
  int caGroups = 0;         // CA groups shown: 2 (CA1, CA2), 8, or 0 without scrambling
  bool scrambling = false;  // false: only FTA is shown and active
  int pidCapacity = 0;      // entries of the module's PID tables: 48, 128 or 94
  bool captionSuffix = false;  // the window caption tells the permitted count
  bool offersGroups() const { return permitted > 0; }
};

Capacity capacityFor(int capacityCode, int firmwareVersion, bool scrambling);

}  // namespace orv::output
