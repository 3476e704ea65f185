#pragma once
// The channel records as the operator edits them: a working copy of the module description's
// records, changed by the channel-input panel and the MPEG-2 window, and written back whole with
// link command 0x23 by "Set selected settings". After the write the description is read again:
// the records count as written only when the module holds exactly what was sent, and after any
// failure the operator is told whether the module holds the old or the new records.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/ui_language.h"
#include "setbench/core/identify.h"
#include "setbench/core/settings.h"

namespace orv::setbench {

// What the module holds after a write of the records, as read back.
enum class RecordsHeld { New, Old, Other, Unknown };

namespace result {
inline constexpr int kRecordsNotWritable = 114;  // the records cannot go back whole
inline constexpr int kRecordsDiffer = 115;       // read back, the module holds other records
}  // namespace result

class ChannelRecords {
 public:
  ChannelRecords(ModuleAccess& access, Identification& id, SettingsSession& settings, SettingsView& view,
                 UiLanguage language = UiLanguage::Russian);

  // Takes the records of the description the identification (or the last read) left.
  void reset();
  // Reads the description (0x22) again; the working copy becomes what the module holds.
  int reload();

  std::size_t count() const { return working_.size(); }
  ChannelRecord* record(int channel);            // 0-based; null when there is none
  const std::vector<ChannelRecord>& working() const {
    sync();
    return working_;
  }
  const std::vector<ChannelRecord>& held() const { return id_.description.records; }
  bool pending() const;
  void discard() { reset(); }

  // The 0x23 payload of the working copy (empty and a message when it cannot be built).
  Bytes payload(std::string* why = nullptr) const;
  // Releases the bus, sends 0x23, polls the operation state, reads the description back and
  // compares. Reports every failure (with what the module holds) and returns its status.
  int write();
  RecordsHeld lastHeld() const { return lastHeld_; }

  // Plugs the write into "Set selected settings".
  void attach();

 private:
  RecordsHeld compare(const ModuleDescription& read, const std::vector<ChannelRecord>& sent) const;
  std::string heldText(RecordsHeld h) const;

  ModuleAccess& access_;
  Identification& id_;
  SettingsSession& settings_;
  SettingsView& view_;
  UiLanguage language_;
  // Other writers (the AVC window) may change what the module holds: the operator's edits are
  // laid over the new records byte by byte, so neither side's changes are lost.
  void sync() const;

  mutable std::vector<ChannelRecord> working_;
  mutable std::vector<ChannelRecord> base_;  // the held records the working copy was made from
  RecordsHeld lastHeld_ = RecordsHeld::Unknown;
};

}  // namespace orv::setbench
