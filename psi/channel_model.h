#pragma once
// The channel model of one input: StreamInfo.ini in the input folder. One section per program
// recorded by the PMT decoder, named Hex4 of the program's number in the PAT, plus the section
// NETWORK_NAME of the substitute NIT. The operator's later choices (the _S_ and _CA_ keys) go to
// the same file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"
#include "platform/seach_file.h"

namespace orv::psi {

inline constexpr std::string_view kChannelModelFileName = "StreamInfo.ini";
inline constexpr std::string_view kNetworkNameSection = "NETWORK_NAME";

// Key names of a program section; the numbered ones take a decimal n counted from 1.
namespace key {
inline constexpr std::string_view kPatProgNum = "PAT_PROGNUM";
inline constexpr std::string_view kPmtProgNum = "PMT_PROGNUM";
inline constexpr std::string_view kCorrectNum = "CORRECTNUM";
inline constexpr std::string_view kPcrPid = "PCR_PID";
inline constexpr std::string_view kProvider = "PROVIDER";
inline constexpr std::string_view kProgramName = "PROGRAM_NAME";
inline constexpr std::string_view kVideoPid = "VIDEO_PID";
inline constexpr std::string_view kAudioPid = "AUDIO_PID_";
inline constexpr std::string_view kAudioPidS = "AUDIO_PID_S_";
inline constexpr std::string_view kAudioPidCa = "AUDIO_PID_CA_";
inline constexpr std::string_view kPesPid = "PES_PID_";
inline constexpr std::string_view kPesPidS = "PES_PID_S_";
inline constexpr std::string_view kPesPidCa = "PES_PID_CA_";
inline constexpr std::string_view kAdCodePage = "AdCODE_PAGE_";
inline constexpr std::string_view kAdeIdS = "ADE_ID_S_";
inline constexpr std::string_view kTxCodePage = "TxCODE_PAGE_";
inline constexpr std::string_view kTxtIdS = "TXT_ID_S_";
inline constexpr std::string_view kSbCodePage = "SbCODE_PAGE_";
inline constexpr std::string_view kSbtitIdS = "SBTIT_ID_S_";
inline constexpr std::string_view kUserPid = "USER_PID_";
inline constexpr std::string_view kUserPidS = "USER_PID_S_";
inline constexpr std::string_view kTypeOrv = "TypeOrv";
inline constexpr std::string_view kOtaPid = "OTA_PID";
inline constexpr std::string_view kCountAudi = "COUNT_AUDI";
inline constexpr std::string_view kCountUser = "COUNT_USER";
inline constexpr std::string_view kCountPes = "COUNT_PES";
inline constexpr std::string_view kCountAde = "COUNT_ADE";
inline constexpr std::string_view kCountSbtl = "COUNT_SBTL";
inline constexpr std::string_view kCountTxt = "COUNT_TXT";
inline constexpr std::string_view kDefaultProvider = "DEFAULT_PROVIDER";

std::string numbered(std::string_view prefix, int n);
}  // namespace key

// A program section read back by the conventions of the readers: numbered keys for n = 1 .. the
// kind's COUNT_ value, PIDs that are missing or out of the 13-bit range as 0x1FFF, booleans as
// "not 0".
struct AudioRecord {
  std::string value;     // "0x0101;rus" as stored
  std::uint16_t pid = 0x1FFF;
  std::string language;  // "no" when unknown
  bool selected = false;
  bool scrambled = false;
};
struct PesRecord {
  std::string value;
  std::uint16_t pid = 0x1FFF;
  bool selected = false;
  bool scrambled = false;
};
struct UserRecord {
  std::string value;
  std::uint16_t pid = 0x1FFF;
  bool selected = false;
};
struct LanguageRecord {      // an AC-3, teletext or subtitling entry of the PES streams
  bool present = false;      // its _ID_S_ key
  std::optional<std::string> code;  // its CODE_PAGE_ key, missing for an empty descriptor
};
struct ProgramRecord {
  std::string section;
  std::uint16_t patProgramNumber = 0x1FFF;
  std::uint16_t pmtProgramNumber = 0x1FFF;
  bool correctNumber = false;
  std::uint16_t pcrPid = 0x1FFF;
  std::uint16_t videoPid = 0x1FFF;
  std::uint16_t otaPid = 0x1FFF;
  std::string provider;
  std::string name;
  std::optional<std::string> typeOrv;  // missing: the type was not decided
  std::vector<AudioRecord> audio;
  std::vector<PesRecord> pes;
  std::vector<UserRecord> user;
  std::vector<LanguageRecord> ac3, teletext, subtitles;
  // PID keys that are there but hold no PID ("AUDIO_PID_1=abc", "VIDEO_PID=0xFFFFFFFF"), as
  // "KEY=value": they read as no PID, and a reader that builds on them says so.
  std::vector<std::string> unreadable;
};

// The file object of an input's channel model. Without a path it lives in memory only (saves are
// then no-ops); the decoder treats both alike.
class ChannelModel {
 public:
  ChannelModel() = default;
  // Loads the file if it exists (never fails; a damaged file gives what can be read). A file
  // that is there but cannot be read as a file at all leaves readError() set.
  explicit ChannelModel(std::filesystem::path file);

  const std::filesystem::path& path() const { return path_; }
  IniFile& ini() { return ini_; }
  const IniFile& ini() const { return ini_; }

  // Writes the file atomically. Returns false when that failed; the failure is also remembered
  // until the next successful save.
  bool save();
  bool saveFailed() const { return saveFailed_; }
  // "<path>: <why>" when the file is there but is a folder, a device, or beyond the size an INI
  // file may have; empty otherwise.
  const std::string& readError() const { return readError_; }

  // Program sections in file order, NETWORK_NAME left out: position l of this list is the
  // program's PMT sequence number.
  std::vector<std::string> programSections() const;
  ProgramRecord readProgram(std::string_view section) const;

 private:
  std::filesystem::path path_;
  IniFile ini_;
  bool saveFailed_ = false;
  std::string readError_;
};

// Opens (creating when missing) inputFolder/StreamInfo.ini and saves it once, so that the file
// exists even when no program gets recorded. A folder that cannot be written leaves a model whose
// saveFailed() is true.
ChannelModel openChannelModel(const std::filesystem::path& inputFolder);

// Deletes every "*.<extension>" file of the folder; for "ini" only StreamInfo.ini. Repeats the
// finder until it reports NO_FOUND. Returns false when a file could not be deleted (it stops
// there rather than find the same file for ever).
bool deleteTableFiles(const std::filesystem::path& folder, std::string_view extension,
                      SeachFile& finder);

}  // namespace orv::psi
