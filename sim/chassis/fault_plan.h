#pragma once
// Faults on demand, so that every failure path of the clients can be driven from a test. The
// plan comes from the command line and holds for every connection; each connection counts its
// own requests against it.
//
// Grammar (CMD is a command code as 0x83, 131 or its name NCMD_MODULE_CMD, or "any"; N a count):
//   --delay [CMD:]MS         every reply (to CMD) waits MS milliseconds
//   --busy [CMD:]N           the first N requests (of CMD) are answered with result 2
//   --result CMD:CODE[:N]    the first N requests of CMD (all without N) are answered with CODE
//   --close-after [CMD:]N    the N-th request (of CMD) closes the connection unanswered
//   --segment [CMD:]K        replies (to CMD) are written in pieces of K bytes
//   --short CMD[:N]          the reply is cut to its first 8 bytes
//   --cut CMD:BYTES[:N]      the reply's payload is cut to BYTES bytes (its length field says so)
//   --oversize CMD[:N]       the reply announces (and carries) 32,767 payload bytes (--oversize-bytes), more than a
//                            client's 32,768-byte receive buffer holds with the header
//   --stale CMD[:N]          the reply is written twice
//   --silent CMD[:N]         the request is never answered
//   --module-answer CODE[:N] NCMD_MODULE_CMD answers module code CODE
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/bytes.h"

namespace orv::sim {

struct CommandFilter {
  std::optional<std::uint8_t> command;  // none: every command
  bool matches(std::uint8_t c) const { return !command || *command == c; }
};

struct FaultRule {
  CommandFilter filter;
  long long value = 0;            // milliseconds, count, segment size or result code
  std::optional<long long> limit; // how many requests the rule takes; none: all
};

// A register write of a module command (operation 0xFF) to one address, answered with a module
// answer code instead of being carried out.
struct WriteFault {
  std::uint16_t address = 0;
  // --words-fault: a table-words write (operation 2) to this table instead of a register write.
  std::optional<std::uint8_t> table;
  std::uint8_t code = 3;
  std::optional<long long> limit;  // how many writes it takes; none: all
};

struct FaultPlan {
  std::vector<FaultRule> delay;        // value: ms
  std::vector<FaultRule> busy;         // limit: N
  std::vector<FaultRule> result;       // value: code
  std::vector<FaultRule> closeAfter;   // value: N
  std::vector<FaultRule> segment;      // value: K
  std::vector<FaultRule> shortReply;
  std::vector<FaultRule> cut;          // value: payload bytes kept
  std::vector<FaultRule> oversize;
  std::vector<FaultRule> stale;
  std::vector<FaultRule> silent;
  std::vector<FaultRule> moduleAnswer; // value: module answer code
  std::vector<WriteFault> writeFault;
  int segmentPauseMs = 10;
  int staleGapMs = 20;
  int oversizeBytes = 0x7FFF;  // payload bytes an oversize reply announces and carries

  // Each adds one rule from its flag's text; false and a message when the text is malformed.
  bool addDelay(std::string_view text, std::string& error);
  bool addBusy(std::string_view text, std::string& error);
  bool addResult(std::string_view text, std::string& error);
  bool addCloseAfter(std::string_view text, std::string& error);
  bool addSegment(std::string_view text, std::string& error);
  bool addShort(std::string_view text, std::string& error);
  bool addCut(std::string_view text, std::string& error);
  bool addOversize(std::string_view text, std::string& error);
  bool addStale(std::string_view text, std::string& error);
  bool addSilent(std::string_view text, std::string& error);
  bool addModuleAnswer(std::string_view text, std::string& error);
  bool addWriteFault(std::string_view text, std::string& error);
  bool addWordsFault(std::string_view text, std::string& error);
};

// Command code from "0x83", "131", "NCMD_MODULE_CMD" or "CFG_GET"; "any" gives an empty filter.
bool parseCommand(std::string_view text, CommandFilter& out);

// What a connection does with one request.
enum class Disposition { Serve, Close, Silent, Busy, ForcedResult, ModuleAnswer };

struct Decision {
  Disposition what = Disposition::Serve;
  std::uint8_t code = 0;  // ForcedResult: the result; ModuleAnswer: the module's answer code
};

// How the reply goes out.
struct Shaping {
  int delayMs = 0;
  bool shortReply = false;
  std::optional<std::size_t> cutPayload;  // the payload is cut to this many bytes
  bool oversize = false;
  std::size_t segment = 0;  // 0: in one piece
  bool stale = false;
};

// One connection's counters against the plan.
class FaultState {
 public:
  explicit FaultState(const FaultPlan& plan);

  // In this order: close-after, silent, busy, result, module answer (only for a logged-in
  // connection, only for NCMD_MODULE_CMD). A request taken by one rule is not counted by the
  // later ones. Within each kind a rule that names the command comes before one for any.
  Decision decide(std::uint8_t command, bool loggedIn);
  Shaping shape(std::uint8_t command);
  // For a logged-in connection's module command: the answer code a --write-fault rule gives this
  // register write, if one does (the write is then not carried out).
  std::optional<std::uint8_t> writeFault(ByteView payload, bool loggedIn);

 private:
  struct Counted {
    const FaultRule* rule;
    long long seen = 0;
  };
  static std::vector<Counted> order(const std::vector<FaultRule>& rules);
  // The first rule that matches and still has room; counts the request against it.
  static const FaultRule* take(std::vector<Counted>& rules, std::uint8_t command);

  const FaultPlan& plan_;
  std::vector<Counted> closeAfter_, silent_, busy_, result_, moduleAnswer_, shortReply_, cut_, oversize_, stale_;
  std::vector<long long> writeFaultsSeen_;
};

}  // namespace orv::sim
