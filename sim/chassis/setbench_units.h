#pragma once
// The module families Setbench meets, beside the remultiplexers: the
// ChannelProcessor with its two banks, a main unit with the registers Setbench writes, plain
// units, the fixed targets 0xFD (module text), 0xFE (firmware date) and 0xFF, the link commands
// 0x22, 0x23 and 0x24, and the applied log: every commit, reset and update the module applies,
// with whether its CRC held, and every request it refused with the promise the request broke.
// See docs/chassis-sim.md, "Setbench families".
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/chassis/encoder_records.h"
#include "sim/chassis/setbench_modulator.h"
#include "sim/chassis/dvbc_module.h"
#include "sim/chassis/unit.h"

namespace orv::sim {

struct ModuleConfig;
class Chassis;
struct Reply;
struct AvcSimConfig;  // sim/chassis/avc_encoder_unit.h
class AvcModule;

// A fault of one channel-processor operation: the nth (1-based) call of `op` and the `count - 1`
// after it are answered with `code` and not carried out.
// The fault code that answers "done" with half the data asked for (ReadMemory).
inline constexpr std::uint8_t kShortAnswerCode = 0xF0;

struct UnitOpFault {
  std::uint8_t op = 0;
  int nth = 1;
  int count = 1;
  std::uint8_t code = module_answer::kDeviceFailure;
};

struct SetbenchConfig {
  std::string layout = "B";            // "A", "B" or "none"
  std::string current = "valid";       // "valid", "damaged", "zero"
  std::string factory = "valid";       // "valid", "erased", "foreign", "damaged"
  int seed = 1;
  std::uint32_t routing = 0x01234567u; // layout B, bytes 941-944 of the current bank
  std::string moduleText = "Setbench module";
  std::string dateText = "12:05:2008";
  std::string description = "valid";   // "valid", "none", "short", "zero_length", "overlong", "too_short"
  std::uint8_t variant = 1;            // record byte 54
  std::size_t recordLength = 100;
  int busyPolls = 1;                   // QueryUnitStatus answers busy this often after a commit
  int resetMs = 300;                   // the module text stays unanswered this long after a reset
  int updateMs = 200;                  // 0x20 reports the operation this long after 0x23 / 0x24
  std::vector<UnitOpFault> faults;
  std::optional<DvbcConfig> dvbc;      // the four-channel DVB-C modulator (key "dvbc")
  int channels = 1;                    // the module's channel count (set from the module)
  std::string records = "plain";       // "plain", or kept records: "mpeg2", "converter" (encoder_records.h)
  std::string settingsFault = "none";  // 0x23: "none", "refuse", "alter"
  std::shared_ptr<const AvcSimConfig> avc;  // the AVC encoder's units (key "avc")
  // Bytes laid into the current (and factory) bank's block before its CRC: offset -> bytes.
  std::map<std::size_t, Bytes> blockBytes, factoryBlockBytes;
  std::shared_ptr<const ModulatorSimConfig> modulator;  // the modulator stage (key "modulator")
};

bool isSetbenchUnitModel(const std::string& model);
// Parses the module key "setbench".
bool parseSetbenchConfig(const nlohmann::json& j, const std::string& path, SetbenchConfig& out, std::string& error);

// One thing the module applied.
struct AppliedEvent {
  std::uint8_t bus = 0;
  std::string what;  // "commit", "reset", "update", "settings", "register", "write", "avc apply", "refused"
  bool crcOk = false;
  bool reverted = false;  // a reset that fell back to the committed image
  Bytes image;            // the committed image's block (data + CRC) after the event
  Bytes detail;           // 0x23 payload, register bytes
  std::uint16_t address = 0;
  std::uint8_t bank = 0;  // a commit: its p1 (0, or 2 for a write of track bars alone on layout B)
  std::string reason;     // "refused": the promise the request broke (nothing of it was applied)
};


class AppliedLog {
 public:
  void add(AppliedEvent e);
  std::vector<AppliedEvent> events() const;
  void clear();
  // Also writes each event as a JSON line to this file (the --applied-log flag).
  static void setFile(const std::string& path);

 private:
  mutable std::mutex mutex_;
  std::vector<AppliedEvent> events_;
};

// Logs a refusal (what "refused", the reason) and gives the answer code that the programs read as
// "Command parametr fault".
UnitAnswer refuseRequest(AppliedLog& log, std::uint8_t bus, const std::string& reason);

class ChannelProcessorUnit : public Unit {
 public:
  static constexpr std::uint32_t kBankBytes = 4096;
  ChannelProcessorUnit(const SetbenchConfig& config, std::uint8_t bus, AppliedLog& log,
                       std::function<void()> onReset);

  UnitAnswer handle(const ModuleCommand& command) override;

  const Bytes& working(unsigned bank) const { return working_[bank]; }
  const Bytes& committed(unsigned bank) const { return committed_[bank]; }
  // The block (data + CRC by the layout byte) of an image; empty without one.
  static Bytes block(const Bytes& image);
  static bool crcHolds(const Bytes& image);
  void addFault(UnitOpFault f) { faults_.push_back(f); }
  void clearFaults() { faults_.clear(); }
  std::map<std::uint8_t, int>& opCounts() { return counts_; }
  // Applies the working image when its CRC holds (the module restarts from memory), else
  // falls back to the committed image; logged as `what`.
  void applyWorking(const std::string& what);
  std::array<std::uint8_t, 12> delayTable{};

 private:
  std::array<Bytes, 2> working_, committed_;
  std::uint8_t bus_;
  AppliedLog& log_;
  std::function<void()> onReset_;
  std::vector<UnitOpFault> faults_;
  std::map<std::uint8_t, int> counts_;
  int busyLeft_ = 0;
  int busyPolls_ = 1;
  bool logWrites_ = false;  // the DVB-C modulator logs each memory write ("write")
};

// Answers a remultiplexer's delay unit gives to Setbench's channel-processor operations: a
// module without a channel block (layout byte 255).
std::optional<UnitAnswer> emptyChannelProcessorAnswer(const ModuleCommand& c);

// What a board of a Setbench family adds: the fixed targets, the reset state, the log.
class SetbenchBoard {
 public:
  SetbenchBoard(const ModuleConfig& m);
  ~SetbenchBoard();
  std::optional<UnitAnswer> handleFixed(const ModuleCommand& c);
  std::unique_ptr<Unit> makeUnit(const std::string& model, const ModuleConfig& m, std::uint8_t kind = 0);
  ModulatorController& modulator() { return *modulator_; }
  // Every module command the board received, as sent (target, op, parameters, data).
  void recordCommand(ByteView payload);
  std::vector<Bytes> commands() const;
  void clearCommands();

  const SetbenchConfig& config() const { return config_; }
  AppliedLog& log() { return log_; }
  ChannelProcessorUnit* channelProcessor() const { return cp_; }
  DvbcState& dvbc() { return dvbc_; }
  ChannelRecordStore* records() const { return records_.get(); }
  bool resetting() const { return std::chrono::steady_clock::now() < resetUntil_; }
  // The AVC encoder's units and records; null on other families.
  AvcModule* avc() const { return avc_.get(); }

 private:
  void makeAvc(std::shared_ptr<const AvcSimConfig> config);
  SetbenchConfig config_;
  std::uint8_t bus_;
  AppliedLog log_;
  ChannelProcessorUnit* cp_ = nullptr;
  DvbcState dvbc_;
  std::unique_ptr<ChannelRecordStore> records_;
  std::unique_ptr<AvcModule> avc_;
  std::unique_ptr<ModulatorController> modulator_;
  mutable std::mutex commandsMutex_;
  std::vector<Bytes> commands_;
  std::chrono::steady_clock::time_point resetUntil_{};
};

// Link commands 0x22, 0x23 and 0x24; nullopt for any other command.
std::optional<Reply> setbenchLinkCommand(Chassis& chassis, const Reply& base, std::uint8_t subCode, ByteView payload);

// The second embedded configuration: one module of every Setbench family.
std::string_view setbenchChassisJson();

}  // namespace orv::sim
