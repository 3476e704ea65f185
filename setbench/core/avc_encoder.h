#pragma once
// The H.264 AVC encoder module: one encoder unit (kind 25) per channel holds the channel's three
// parameter blocks. Setbench loads a channel's blocks, writes the edited blocks (op 2), makes the
// encoder take them (op 4), reads them back to verify, and only then updates the module's channel
// records (link command 0x23), so that the records never name PIDs the encoder does not use.
//
// The apply sequence is the one long operation of the AVC window: it holds the ExchangeGate, so
// nothing else the window offers can put a second exchange on the link while it waits. After a
// failure it reads the blocks back and says whether the encoder keeps its previous settings,
// holds the new ones, or holds neither; its status stays the error status, and the module bus is
// released on every way out.
#include <cstdint>
#include <string>

#include "frame/ui_language.h"
#include "setbench/core/avc_blocks.h"
#include "setbench/core/avc_validation.h"
#include "setbench/core/exchange_gate.h"
#include "setbench/core/identify.h"
#include "setbench/core/module_access.h"
#include "setbench/core/settings.h"

namespace orv::setbench {

// Encoder unit operations.
namespace avc_op {
inline constexpr std::uint8_t kStatusText = 1;
inline constexpr std::uint8_t kWriteBlock = 2;
inline constexpr std::uint8_t kReadBlock = 3;
inline constexpr std::uint8_t kApply = 4;
}  // namespace avc_op

namespace avc_result {
inline constexpr int kVerifyFailed = 108;  // the blocks read back differ from those written
inline constexpr int kNotLoaded = 104;     // no encoder unit for the channel, or its blocks not read
inline constexpr int kRecordsUnusable = 112;
inline constexpr int kGateBusy = 114;      // another long operation holds the link
}  // namespace avc_result

struct AvcTiming {
  int busyPauseMs = 300;        // ops 2-4 answered busy
  int statusBusyPauseMs = 1000; // op 1 answered busy (the encoder re-initialises)
  int busyLimit = 60;           // repeats of one op on busy
  int refusedRetries = 5;       // op 1 answered "refused": counted as a time-out, tried again
};

// What the encoder holds after an apply, as read back.
enum class AvcHolds { Unknown, Previous, New, Other };

struct AvcApplyResult {
  int status = 0;  // 0: written, verified and recorded
  bool refused = false;      // validation stopped it; nothing was sent
  bool written = false;      // ops 2 and 4 and the status text went through
  bool verified = false;
  bool recordsSent = false;  // 0x23 went out and completed
  AvcHolds holds = AvcHolds::Unknown;
  bool busReleased = false;
};

// The operator's side of the AVC window.
class AvcView {
 public:
  virtual ~AvcView() = default;
  virtual void status(const std::string& text) = 0;
  // kind 0 information, 1 error, 2 warning.
  virtual void report(int kind, const std::string& caption, const std::string& text) = 0;
  // While an apply runs the window's inputs, its buttons and its close command are off.
  virtual void applyRunning(bool) {}
  // The session's blocks changed (loaded, read back, recommended): the controls show them.
  virtual void showChannel() {}
  virtual void focusField(AvcField) {}
};

// Texts of the sequence, in the window's language.
std::string avcHoldsText(AvcHolds holds, UiLanguage language);
std::string avcGateBusyText(UiLanguage language);

class AvcEncoderSession {
 public:
  AvcEncoderSession(ModuleAccess& access, Identification& id, SettingsSession& settings, AvcView& view,
                    ExchangeGate& gate, UiLanguage language = UiLanguage::English, AvcTiming timing = {});

  AvcTiming& timing() { return timing_; }
  UiLanguage language() const { return language_; }
  int channelCount() const;
  std::uint8_t unitOf(int channel) const;
  int channel() const { return channel_; }
  bool loadedOk() const { return loadedOk_; }
  const AvcBlocks& loaded() const { return loaded_; }
  const AvcBlocks& toWrite() const { return toWrite_; }
  const AvcBlocks& readBack() const { return readBack_; }
  const std::string& statusText() const { return statusText_; }
  // What the controls show: the blocks the encoder holds (or the recommended ones) and the record.
  const AvcSettings& shown() const { return shown_; }
  const ChannelRecord* record(int channel) const;

  // Reads the encoder's status text and the three blocks of `channel` (0-based).
  int loadAvcChannel(int channel);
  AvcCheck validateAvcChannel(const AvcEdits& edits) const;
  // Writes the blocks to be written (op 2 in pieces of at most 121 bytes), applies them (op 4) and
  // reads the status text.
  int writeAvcChannel();
  // Reads the blocks back and compares the verified parts with what was written.
  int verifyAvcChannel();
  // Sends every channel record with link command 0x23, the edited channel's with `s`.
  int applyAvcRecords(const AvcSettings& s);
  // The module defaults for the loaded channel in `format`; the controls show them.
  void recommended(PictureFormat format);

  // "Apply": validate, write, apply, verify, release the bus, then the records.
  AvcApplyResult applyChannel(const AvcEdits& edits);
  // The AVC part of "Restory factory settings": every channel gets its recommended blocks and
  // records. 0 or the first failure.
  int factoryRestore();

  // Encoder unit operations.
  int readStatusText(std::uint8_t unit, std::string& text);
  int writeBlock(std::uint8_t unit, std::uint8_t type, ByteView bytes);
  int readBlock(std::uint8_t unit, std::uint8_t type, Bytes& out);
  int readBlocks(std::uint8_t unit, AvcBlocks& out);
  int applyBlocks(std::uint8_t unit);

 private:
  int unitCommand(std::uint8_t unit, std::uint8_t op, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3,
                  ByteView data, Bytes* payload);
  AvcHolds classify(const AvcBlocks& read) const;
  // Writes, applies and verifies the blocks; then the records (0x23) unless `recordsAfter` is false
  // (the factory restore sends them before the blocks).
  AvcApplyResult runApply(const AvcSettings& s, bool recordsAfter = true);
  bool closing();
  std::string t(const char* russian, const char* english) const;

  ModuleAccess& access_;
  Identification& id_;
  SettingsSession& settings_;
  AvcView& view_;
  ExchangeGate& gate_;
  UiLanguage language_;
  AvcTiming timing_;
  ReplyBuffer reply_;  // the encoder units answer into their own buffer
  int channel_ = 0;
  bool loadedOk_ = false;
  AvcBlocks loaded_, toWrite_, readBack_;
  AvcSettings shown_;
  std::string statusText_;
};

}  // namespace orv::setbench
