/*
 * Turns colon-separated fault options into the rule lists of a FaultPlan and applies them request
 * by request through FaultState. decide chooses what happens to a request (close, silence, busy, a
 * forced result or a module answer), shape chooses how its reply is delayed, segmented or
 * distorted, and writeFault chooses a result code for a register or table write. FaultState keeps
 * pointers to the plan's rules and a use count for each, so the plan must outlive it and its lists
 * must not change meanwhile.
 */
#include "sim/chassis/fault_plan.h"

#include <algorithm>
#include <charconv>

#include "frame/link_frame.h"

namespace orv::sim {

namespace {

// Always yields at least one part and keeps empty ones: "a::b" gives "a", "" and "b", and "" gives
// one empty part.
std::vector<std::string_view> splitColons(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = s.find(':', start);
    parts.push_back(s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}

// Decimal, or hexadecimal after 0x; the whole text must be consumed and the value must lie in
// lo..hi, so "12ms" and "0x" fail.
bool parseNumber(std::string_view s, long long& out, long long lo, long long hi) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && end == s.data() + s.size() && out >= lo && out <= hi;
}

// Delays are capped at ten minutes, counts at one billion.
constexpr long long kMaxMs = 600000;
constexpr long long kMaxCount = 1000000000;

// Always returns false so callers can return it directly.
bool bad(std::string& error, std::string_view text, const char* expected) {
  error = "\"" + std::string(text) + "\": expected " + expected;
  return false;
}

// [CMD:]VALUE
bool commandAndValue(std::string_view text, FaultRule& rule, long long lo, long long hi, std::string& error,
                     const char* expected) {
  const auto parts = splitColons(text);
  if (parts.size() > 2) return bad(error, text, expected);
  if (parts.size() == 2 && !parseCommand(parts[0], rule.filter)) return bad(error, text, expected);
  if (!parseNumber(parts.back(), rule.value, lo, hi)) return bad(error, text, expected);
  return true;
}

// CMD[:N]
bool commandAndLimit(std::string_view text, FaultRule& rule, std::string& error) {
  const auto parts = splitColons(text);
  const char* expected = "CMD or CMD:N (CMD a command code or \"any\", N at least 1)";
  // splitColons never yields an empty list, so parts[0] always exists.
  if (parts.size() > 2 || !parseCommand(parts[0], rule.filter)) return bad(error, text, expected);
  if (parts.size() == 2) {
    long long n = 0;
    if (!parseNumber(parts[1], n, 1, kMaxCount)) return bad(error, text, expected);
    rule.limit = n;
  }
  return true;
}

// CMD:VALUE[:N]
bool commandValueAndLimit(std::string_view text, FaultRule& rule, long long lo, long long hi, std::string& error,
                          const char* expected) {
  const auto parts = splitColons(text);
  if (parts.size() < 2 || parts.size() > 3 || !parseCommand(parts[0], rule.filter) ||
      !parseNumber(parts[1], rule.value, lo, hi))
    return bad(error, text, expected);
  if (parts.size() == 3) {
    long long n = 0;
    if (!parseNumber(parts[2], n, 1, kMaxCount)) return bad(error, text, expected);
    rule.limit = n;
  }
  return true;
}

}  // namespace

// Accepts the wildcards any, all and *, a code 0..255 in decimal or hex, or a name commandName
// gives for some code, except NCMD_UNKNOWN.
bool parseCommand(std::string_view text, CommandFilter& out) {
  if (text == "any" || text == "all" || text == "*") {
    out.command.reset();
    return true;
  }
  long long v = 0;
  if (parseNumber(text, v, 0, 255)) {
    out.command = static_cast<std::uint8_t>(v);
    return true;
  }
  // Names are found by trying each of the 256 codes in turn.
  for (int c = 0; c < 256; ++c) {
    const auto code = static_cast<std::uint8_t>(c);
    if (text == commandName(code) && text != "NCMD_UNKNOWN") {
      out.command = code;
      return true;
    }
  }
  return false;
}

bool FaultPlan::addDelay(std::string_view text, std::string& error) {
  FaultRule r;
  if (!commandAndValue(text, r, 0, kMaxMs, error, "[CMD:]MS")) return false;
  delay.push_back(r);
  return true;
}

bool FaultPlan::addBusy(std::string_view text, std::string& error) {
  FaultRule r;
  // N serves as both the value and the limit: the first N matching requests are answered busy, and
  // later ones pass.
  if (!commandAndValue(text, r, 1, kMaxCount, error, "[CMD:]N with N at least 1")) return false;
  r.limit = r.value;
  busy.push_back(r);
  return true;
}

bool FaultPlan::addResult(std::string_view text, std::string& error) {
  FaultRule r;
  if (!commandValueAndLimit(text, r, 0, 255, error, "CMD:CODE or CMD:CODE:N (CODE 0..255)")) return false;
  result.push_back(r);
  return true;
}

bool FaultPlan::addCloseAfter(std::string_view text, std::string& error) {
  FaultRule r;
  // The rule closes on the N-th matching request, counted in decide.
  if (!commandAndValue(text, r, 1, kMaxCount, error, "[CMD:]N with N at least 1")) return false;
  closeAfter.push_back(r);
  return true;
}

bool FaultPlan::addSegment(std::string_view text, std::string& error) {
  FaultRule r;
  if (!commandAndValue(text, r, 1, 65536, error, "[CMD:]K with K at least 1")) return false;
  segment.push_back(r);
  return true;
}

bool FaultPlan::addShort(std::string_view text, std::string& error) {
  FaultRule r;
  if (!commandAndLimit(text, r, error)) return false;
  shortReply.push_back(r);
  return true;
}

bool FaultPlan::addCut(std::string_view text, std::string& error) {
  FaultRule r;
  if (!commandValueAndLimit(text, r, 0, 32767, error, "CMD:BYTES or CMD:BYTES:N (BYTES 0..32767)")) return false;
  cut.push_back(r);
  return true;
}

bool FaultPlan::addOversize(std::string_view text, std::string& error) {
  FaultRule r;
  if (!commandAndLimit(text, r, error)) return false;
  oversize.push_back(r);
  return true;
}

bool FaultPlan::addStale(std::string_view text, std::string& error) {
  FaultRule r;
  if (!commandAndLimit(text, r, error)) return false;
  stale.push_back(r);
  return true;
}

bool FaultPlan::addSilent(std::string_view text, std::string& error) {
  FaultRule r;
  if (!commandAndLimit(text, r, error)) return false;
  silent.push_back(r);
  return true;
}

// Kept in the same list as table faults; writeFault matches register writes only against rules
// whose table is 0.
bool FaultPlan::addWriteFault(std::string_view text, std::string& error) {
  const auto parts = splitColons(text);
  const char* expected = "ADDR:CODE or ADDR:CODE:N (ADDR 0..0xFFFF, CODE 0..255, N at least 1)";
  long long address = 0, code = 0;
  if (parts.size() < 2 || parts.size() > 3 || !parseNumber(parts[0], address, 0, 0xFFFF) ||
      !parseNumber(parts[1], code, 0, 255))
    return bad(error, text, expected);
  WriteFault w;
  w.address = static_cast<std::uint16_t>(address);
  w.code = static_cast<std::uint8_t>(code);
  if (parts.size() == 3) {
    long long n = 0;
    if (!parseNumber(parts[2], n, 1, kMaxCount)) return bad(error, text, expected);
    w.limit = n;
  }
  writeFault.push_back(w);
  return true;
}

bool FaultPlan::addWordsFault(std::string_view text, std::string& error) {
  const auto parts = splitColons(text);
  const char* expected = "TABLE:CODE or TABLE:CODE:N (TABLE 0..255, CODE 0..255, N at least 1)";
  long long table = 0, code = 0, n = 0;
  if (parts.size() < 2 || parts.size() > 3 || !parseNumber(parts[0], table, 0, 255) ||
      !parseNumber(parts[1], code, 0, 255) || (parts.size() == 3 && !parseNumber(parts[2], n, 1, kMaxCount)))
    return bad(error, text, expected);
  // TABLE:CODE faults leave the address at its default and match table-word writes by table number
  // only.
  WriteFault w;
  w.table = static_cast<std::uint8_t>(table);
  w.code = static_cast<std::uint8_t>(code);
  if (parts.size() == 3) w.limit = n;
  writeFault.push_back(w);
  return true;
}

// The filter is fixed to the module command, so only the code and an optional limit are given.
bool FaultPlan::addModuleAnswer(std::string_view text, std::string& error) {
  const auto parts = splitColons(text);
  const char* expected = "CODE or CODE:N (CODE 0..255, N at least 1)";
  FaultRule r;
  r.filter.command = NCMD_MODULE_CMD;
  if (parts.size() > 2 || !parseNumber(parts[0], r.value, 0, 255)) return bad(error, text, expected);
  if (parts.size() == 2) {
    long long n = 0;
    if (!parseNumber(parts[1], n, 1, kMaxCount)) return bad(error, text, expected);
    r.limit = n;
  }
  moduleAnswer.push_back(r);
  return true;
}

FaultState::FaultState(const FaultPlan& plan)
    : plan_(plan),
      closeAfter_(order(plan.closeAfter)),
      silent_(order(plan.silent)),
      busy_(order(plan.busy)),
      result_(order(plan.result)),
      moduleAnswer_(order(plan.moduleAnswer)),
      shortReply_(order(plan.shortReply)),
      cut_(order(plan.cut)),
      oversize_(order(plan.oversize)),
      stale_(order(plan.stale)) {}

// Rules naming a command come first and wildcards after, each group in plan order, so a specific
// rule is tried before any wildcard.
std::vector<FaultState::Counted> FaultState::order(const std::vector<FaultRule>& rules) {
  std::vector<Counted> out;
  for (const auto& r : rules)
    if (r.filter.command) out.push_back({&r});
  for (const auto& r : rules)
    if (!r.filter.command) out.push_back({&r});
  return out;
}

// Takes the first rule that matches and has uses left, and raises its count. With a busy "0x10:2"
// and a wildcard busy "3", the third 0x10 request falls to the wildcard.
const FaultRule* FaultState::take(std::vector<Counted>& rules, std::uint8_t command) {
  for (auto& c : rules) {
    if (!c.rule->filter.matches(command)) continue;
    if (c.rule->limit && c.seen >= *c.rule->limit) continue;
    ++c.seen;
    return c.rule;
  }
  return nullptr;
}

std::optional<std::uint8_t> FaultState::writeFault(ByteView payload, bool loggedIn) {
  constexpr std::uint8_t kRegisterWrite = 0xFF;
  constexpr std::uint8_t kTableWords = 2;
  // Only logged-in writes of at least 5 bytes whose byte 1 marks a register write or table words
  // can fault.
  if (!loggedIn || payload.size() < 5 || (payload[1] != kRegisterWrite && payload[1] != kTableWords))
    return std::nullopt;
  const bool words = payload[1] == kTableWords;
  // Little-endian from bytes 2-3; for table words, byte 2 is the table number.
  const auto address = static_cast<std::uint16_t>(payload[2] | (payload[3] << 8));
  // Counts are sized lazily to the plan's list; rules are tried in plan order, without the
  // specific-first order of the other lists.
  writeFaultsSeen_.resize(plan_.writeFault.size(), 0);
  for (std::size_t i = 0; i < plan_.writeFault.size(); ++i) {
    const WriteFault& w = plan_.writeFault[i];
    if (words ? w.table != payload[2] : (w.table || w.address != address)) continue;
    if (w.limit && writeFaultsSeen_[i] >= *w.limit) continue;
    ++writeFaultsSeen_[i];
    return w.code;
  }
  return std::nullopt;
}

Decision FaultState::decide(std::uint8_t command, bool loggedIn) {
  // close-after counts every matching request and fires on the N-th.
  for (auto& c : closeAfter_) {
    if (!c.rule->filter.matches(command)) continue;
    if (++c.seen == c.rule->value) return {Disposition::Close, 0};
  }
  // Precedence is close, silent, busy, forced result, module answer; there is one disposition per
  // request, and lower lists are not counted when a higher one fires.
  if (take(silent_, command)) return {Disposition::Silent, 0};
  if (take(busy_, command)) return {Disposition::Busy, 0};
  if (const FaultRule* r = take(result_, command))
    return {Disposition::ForcedResult, static_cast<std::uint8_t>(r->value)};
  if (loggedIn && command == NCMD_MODULE_CMD)
    if (const FaultRule* r = take(moduleAnswer_, command))
      return {Disposition::ModuleAnswer, static_cast<std::uint8_t>(r->value)};
  return {};
}

// Unlike decide, several distortions can apply to one reply.
Shaping FaultState::shape(std::uint8_t command) {
  Shaping s;
  // Delay and segment take the first rule naming this command, else the first wildcard, without
  // counting or limits.
  const auto first = [command](const std::vector<FaultRule>& rules) -> const FaultRule* {
    const FaultRule* any = nullptr;
    for (const auto& r : rules) {
      if (r.filter.command && *r.filter.command == command) return &r;
      if (!r.filter.command && !any) any = &r;
    }
    return any;
  };
  if (const FaultRule* r = first(plan_.delay)) s.delayMs = static_cast<int>(r->value);
  if (const FaultRule* r = first(plan_.segment)) s.segment = static_cast<std::size_t>(r->value);
  s.shortReply = take(shortReply_, command) != nullptr;
  if (const FaultRule* r = take(cut_, command)) s.cutPayload = static_cast<std::size_t>(r->value);
  s.oversize = take(oversize_, command) != nullptr;
  s.stale = take(stale_, command) != nullptr;
  return s;
}

}  // namespace orv::sim
