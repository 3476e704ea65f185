#pragma once
// The per-input scan state (ASI_PIN) that the decoders fill and the scan workflow and the input
// programs tree read, and the stream model of an input (STREAM_INFO) that the tree and the output
// tables share.
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "psi/channel_model.h"
#include "psi/tables.h"

namespace orv::psi {

inline constexpr int kMaxInputs = 8;

// The streams of one program as the tree and the output side see them. The tree points at these
// flags, so an entry never moves once created (STREAM_INFO keeps them in a deque) and the vectors
// are sized once, by the one who builds the tree.
struct ProgramStreams {
  std::vector<std::uint8_t> audioIncluded, audioScrambled;
  std::vector<std::uint8_t> pesIncluded, pesScrambled;
  std::vector<std::uint8_t> userIncluded;
  std::vector<std::uint8_t> ac3Present, teletextPresent, subtitlePresent;  // per PES index
  std::vector<std::string> ac3Language, subtitleLanguage, teletextLanguage;
};

struct STREAM_INFO {
  std::deque<ProgramStreams> programs;  // per program position

  ProgramStreams& program(std::size_t position) {
    while (programs.size() <= position) programs.emplace_back();
    return programs[position];
  }
  void clear() { programs.clear(); }
};

struct ASI_PIN {
  bool active = false;  // the operator's choice of the input (input discovery)
  std::filesystem::path folder;  // the input folder, set by the scan's folder preparation

  // From the PAT: Hex4 of every program taken over. programListCount counts those and, as the
  // scan has always done, one more for every PMT decoded (also for a PMT without streams).
  std::vector<std::string> programList;
  int programListCount = 0;

  // From the SDT sections, in SDT order.
  std::vector<std::shared_ptr<SERVICE_T>> services;

  // Per program, indexed by PMT sequence number: status text (empty, or the "not active"
  // message) and PCR note (empty or "Нулевой PCR поток").
  std::vector<std::string> statusTexts;
  std::vector<std::string> pcrNotes;
  // One entry per recorded program, in recording order.
  std::vector<std::string> scrambledFlags;  // "True" / "False"
  std::vector<std::string> rates;           // Mbit/s with three decimals
  // The list box of the input on the scan panel: table names, and "PMT_xxxx  <rate> MBit".
  std::vector<std::string> tableList;
  // The names of the input's SDT tables: "SDT", "SDT_" + k for the captured sections, "sdt",
  // "sdt_" + k for a substitute SDT. File lookups match them without regard to case.
  std::vector<std::string> sdtTableNames;
  bool nitWritten = false;  // the substitute NIT of this scan is in the input folder
  // Further SDT sections the input announced that did come.
  int sdtSectionCount = 0;

  bool sdtLess = false;          // set by the scan when the input goes on without an SDT
  bool multiSectionSdt = false;  // set by the scan while it captures further SDT sections

  ChannelModel channelModel;  // StreamInfo.ini of the input
  STREAM_INFO streamInfo;

  // What a new scan empties (the activity choice and the folder stay).
  void clearScanState();
};

// The scan state of all inputs of the module, and the services of all inputs (newest first).
struct PsiState {
  std::array<ASI_PIN, kMaxInputs> pins;
  std::deque<std::shared_ptr<const SERVICE_T>> allServices;
};

}  // namespace orv::psi
