/*
 * Classifies streams, reads values from OutputProgram rows, and checks the PID mapping of a whole
 * OutputModel. The stream accessors return the first stream of a kind, or null, as a pointer into
 * the row's streams vector, which stays valid only while that vector is not resized or reordered.
 * auditPids walks every row and stream in row order and collects each PID rule that is broken.
 * selectMainAudio reorders the audio streams in place and leaves rebuilding the PMT to the caller.
 */
#include "output/output_model.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "psi/hex4.h"

namespace orv::output {

StreamKind streamKindOf(std::uint8_t streamType, std::uint16_t pid) {
  // The OTA PID wins over any stream type, so an audio type on 0x015B is still Ota.
  if (pid == kOtaPid) return StreamKind::Ota;
  switch (streamType) {
    case 0x01:
    case 0x02:
    case kStreamTypeDsmCc:
    case 0x11:
    case 0x1B:
      return StreamKind::Video;
    case 0x03:
    case 0x04:
    case 0x0F:
      return StreamKind::Audio;
    case 0x06:
      return StreamKind::Pes;
    default:
      return StreamKind::User;
  }
}

double OutputProgram::bitrateValue() const {
  std::string text = bitrate;
  // A decimal comma is accepted too, so "3,125" reads as 3.125.
  std::replace(text.begin(), text.end(), ',', '.');
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Text with no leading number reads as 0 rather than failing.
  return end == text.c_str() ? 0.0 : v;
}

const OutputStream* OutputProgram::video() const {
  for (const OutputStream& s : streams)
    if (s.kind == StreamKind::Video) return &s;
  return nullptr;
}

const OutputStream* OutputProgram::blockVideo() const {
  const OutputStream* v = video();
  // Only the first video stream is looked at: when it is DSM-CC, the result is null even if a
  // later stream is video.
  return v && v->streamType != kStreamTypeDsmCc ? v : nullptr;
}

const OutputStream* OutputProgram::firstAudio() const {
  for (const OutputStream& s : streams)
    if (s.kind == StreamKind::Audio) return &s;
  return nullptr;
}

const OutputStream* OutputProgram::ota() const {
  for (const OutputStream& s : streams)
    if (s.kind == StreamKind::Ota) return &s;
  return nullptr;
}

std::vector<std::string> OutputProgram::audioLanguages() const {
  std::vector<std::string> out;
  for (const OutputStream& s : streams)
    if (s.kind == StreamKind::Audio) out.push_back(s.language);
  return out;
}

std::string OutputProgram::label() const { return serviceName.empty() ? psi::hex4(programNumber) : serviceName; }

std::vector<std::size_t> OutputModel::rowsByNumber() const {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // stable_sort keeps rows with equal program numbers in their row order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].programNumber < rows[b].programNumber; });
  return order;
}

std::optional<std::size_t> OutputModel::highestBitrateRow(std::optional<std::size_t> except) const {
  std::optional<std::size_t> best;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (except && *except == r) continue;
    // The comparison is strict, so among equal bitrates the earliest row wins. The result is
    // nullopt when there are no rows or the only row is excepted.
    if (!best || rows[r].bitrateValue() > rows[*best].bitrateValue()) best = r;
  }
  return best;
}

std::uint16_t exclusionKey(const OutputProgram& program) {
  const OutputStream* v = program.blockVideo();
  const std::uint16_t pid = v ? v->pidIn : kNoPid;
  // The input (0..7) fills bits 15..13 and the PID the low 13 bits. Input 2 with video 0x0100
  // gives 0x4100, and input 2 without video gives 0x5FFF.
  return static_cast<std::uint16_t>((program.input << 13) | (pid & 0x1FFF));
}

bool pidReservedForTables(std::uint16_t pid, const OutputModel& model) {
  // PIDs 0x1FFF and above count as reserved along with the low 32, and any row's PMT PID blocks it
  // as an output PID.
  if (pid <= 0x001F || pid >= kNoPid) return true;
  return std::any_of(model.rows.begin(), model.rows.end(), [&](const OutputProgram& p) { return p.pmtPid == pid; });
}

std::vector<PidProblem> auditPids(const OutputModel& model) {
  std::vector<PidProblem> problems;
  std::map<std::pair<int, std::uint16_t>, std::uint16_t> outOf;  // (input, pid in) -> pid out
  std::map<std::uint16_t, std::pair<int, std::uint16_t>> feeder;  // pid out -> (input, pid in)
  auto check = [&](const OutputProgram& p, int input, std::uint16_t in, std::uint16_t out, const char* what) {
    // Only a stream with neither PID is skipped; one with just one side set is still checked.
    if (in == kNoPid && out == kNoPid) return;
    const std::string where = psi::hex4(p.programNumber) + " " + what + " " + psi::hex4(in) + "->" + psi::hex4(out);
    if (pidReservedForTables(out, model)) problems.push_back({where + ": output PID reserved for the tables"});
    const auto key = std::make_pair(input, in);
    if (auto it = outOf.find(key); it != outOf.end() && it->second != out)
      problems.push_back({where + ": input PID already mapped to " + psi::hex4(it->second)});
    // emplace leaves an existing entry in place, so later streams are compared with the first
    // mapping seen.
    outOf.emplace(key, out);
    // A repeat of the same pair, as when the PCR rides on one of the streams, is not a problem.
    if (auto it = feeder.find(out); it != feeder.end() && it->second != key)
      problems.push_back({where + ": output PID already fed by input " + std::to_string(it->second.first + 1) +
                          " PID " + psi::hex4(it->second.second)});
    feeder.emplace(out, key);
  };
  for (const OutputProgram& p : model.rows) {
    // The PCR goes first, under the input it is taken from, so its pair becomes the reference for
    // the program's streams.
    check(p, pcrInput(p), p.pcrPidIn, p.pcrPidOut, "PCR");
    for (const OutputStream& s : p.streams) check(p, streamInput(p, s), s.pidIn, s.pidOut, "stream");
  }
  return problems;
}

bool selectMainAudio(OutputProgram& program, std::size_t languageIndex) {
  std::vector<std::size_t> audio;
  for (std::size_t i = 0; i < program.streams.size(); ++i)
    if (program.streams[i].kind == StreamKind::Audio) audio.push_back(i);
  // An entry past the audio count is refused; index 0 is already first, so nothing changes.
  if (languageIndex >= audio.size()) return false;
  if (languageIndex == 0) return true;
  // Rotate the chosen stream into the first audio place; the others keep their order.
  OutputStream chosen = std::move(program.streams[audio[languageIndex]]);
  // With audio at stream indices 1, 3 and 4 and languageIndex 2, stream 4 is saved, 3 moves to 4,
  // 1 moves to 3, and the saved stream lands at 1. Non-audio streams never move.
  for (std::size_t k = languageIndex; k > 0; --k)
    program.streams[audio[k]] = std::move(program.streams[audio[k - 1]]);
  program.streams[audio[0]] = std::move(chosen);
  return true;
}

}  // namespace orv::output
