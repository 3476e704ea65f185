#pragma once
// What a remultiplexer's inputs play and how its capture unit behaves, as the chassis
// configuration ("streams", "capture") and the --capture-fault flag give it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/chassis/ts_input.h"

namespace orv::sim {

enum class CaptureFaultKind {
  BadCrc,          // a byte of the section flipped, lengths kept
  Continuity,      // a counter step of 2 inside the stored packets
  TransportError,  // transport_error_indicator in the first packet
  TooManyPackets,  // nine packets stored and counted
  Never            // the table never comes
};

struct CaptureFault {
  CaptureFaultKind kind = CaptureFaultKind::BadCrc;
  std::uint16_t pid = 0;
  std::uint8_t tableId = 0;
  std::optional<std::uint8_t> section;  // any section when not set
  std::optional<int> input;             // 1-based; any input when not set
  int count = 1;                        // the first `count` captures of the table (Never: all)
};

// "KIND:PID:TABLE_ID[:SECTION|*][:COUNT][@INPUT]", KIND one of crc, continuity, tei, many,
// never; numbers decimal or 0x-hex. Example: "crc:0x0100:0x02:0:2@1".
std::optional<CaptureFault> parseCaptureFault(std::string_view text, std::string& error);

struct CaptureSettings {
  bool legacyMode = false;  // filter at R + 0x61/0x64/0x65, count in status bits 2..5
  // Status reads after arming before a caught section shows: the time the section takes to come
  // round in the stream, counted in polls so that tests do not depend on the clock.
  int readyAfterReads = 2;
  std::vector<CaptureFault> faults;
};

struct InputConfig {
  std::map<int, std::string> files;      // input 1..8 -> transport stream file
  std::map<int, std::string> generated;  // input 1..8 -> a generated stream by name
  CaptureSettings capture;               // inputs named in neither play the default streams
};

// Reads the module object's "streams" ([{"input": n, "file": path} or {"input": n, "generated":
// name}], names as generatedStreamDescription knows them) and "capture"
// ({"legacy": bool, "ready_after_reads": n, "faults": ["KIND:PID:TID..."]}); absent keys keep the
// defaults. False with a message naming the field.
bool parseInputConfig(const nlohmann::json& module, const std::string& path, int inputs, InputConfig& out,
                      std::string& error);

// The streams of inputs 1..inputs: the configured files and named generated streams, the default
// generated streams elsewhere. A file that
// cannot be read leaves its input silent and says so in `problems`.
std::vector<TsStream> buildInputStreams(const InputConfig& config, int inputs, std::vector<std::string>& problems);

}  // namespace orv::sim
