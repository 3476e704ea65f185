/*
 * Turns a slot's ModuleInfo record into what Muxdesk shows and uses. identifyModule looks the type
 * code up in kTypes, or takes the transmodulator, fills a RemuxModule and asks computeRateLimit
 * for the output's limit, which rateLimitLabel formats. computeRateLimit takes a cable output's
 * limit from its symbol rate and modulation class. For any other output it keeps the smallest
 * nonzero of its cable, fixed-rate and terrestrial candidates, and a DVB-S2 output's float limit
 * is recomputed from frame figures. makeMuxdeskIdentify wraps identifyModule for the session and
 * sets the link's sub-code offset, and connectedStateView copies the result into the window's
 * state.
 */
#include "remux/identification.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "frame/message_catalogue.h"

namespace orv {
namespace {

// Catalogue message numbers: the rate limit label's prefix and the two texts of the connected
// state.
constexpr int kMsgLimitOfSpeed = 153;
constexpr int kMsgConnectDevice = 85;
constexpr int kMsgFoundDevice = 86;

// One recognised type code: its input count, the quarter it takes on a shared bus address (-1 when
// it has its own), the window layout and the label in both interface languages.
struct TypeRow {
  std::uint8_t code;
  int inputs;
  int subCodeOffset;
  InputLayout layout;
  const char* english;
  const char* russian;
};

// Recognised remultiplexers. Type 3 with the time-shift capability is the two-input form with
// its own label (handled beside the table).
constexpr std::array<TypeRow, 13> kTypes{{
    {3, 4, -1, InputLayout::FourInputs, "ASI remultiplexer 4x1", "ASI ремультиплексор 4x1"},
    {6, 4, -1, InputLayout::FourInputs, "ASI remultiplexer 4x1, model 6", "ASI ремультиплексор 4x1, модель 6"},
    {7, 4, -1, InputLayout::FourInputs, "ASI remultiplexer 4x1, model 7", "ASI ремультиплексор 4x1, модель 7"},
    {8, 8, -1, InputLayout::EightInputs, "ASI remultiplexer 8x1", "ASI ремультиплексор 8x1"},
    {9, 4, -1, InputLayout::FourInputs, "ASI remultiplexer 4x1, model 9", "ASI ремультиплексор 4x1, модель 9"},
    {10, 2, 0, InputLayout::TwoInputs, "ASI remultiplexer 2x1, quarter 1", "ASI ремультиплексор 2x1, четверть 1"},
    {11, 2, 1, InputLayout::TwoInputs, "ASI remultiplexer 2x1, quarter 2", "ASI ремультиплексор 2x1, четверть 2"},
    {12, 2, 2, InputLayout::TwoInputs, "ASI remultiplexer 2x1, quarter 3", "ASI ремультиплексор 2x1, четверть 3"},
    {13, 2, 3, InputLayout::TwoInputs, "ASI remultiplexer 2x1, quarter 4", "ASI ремультиплексор 2x1, четверть 4"},
    {16, 8, -1, InputLayout::EightInputs, "ASI remultiplexer 8x1, model 16", "ASI ремультиплексор 8x1, модель 16"},
    {17, 8, -1, InputLayout::EightInputs, "ASI remultiplexer 8x1 with modulator", "ASI ремультиплексор 8x1 с модулятором"},
    {18, 8, -1, InputLayout::EightInputs, "ASI remultiplexer 8x1 with scrambler", "ASI ремультиплексор 8x1 со скремблером"},
    {19, 4, -1, InputLayout::FourInputs, "ASI remultiplexer 4x1, model 19", "ASI ремультиплексор 4x1, модель 19"},
}};

// Label pairs as pick reads them: element 0 English, element 1 Russian.
constexpr const char* kTimeShiftType3[2] = {"ASI remultiplexer 2x1 with time shift",
                                            "ASI ремультиплексор 2x1 с задержкой программ"};
constexpr const char* kTransmodulator[2] = {"Transmodulator", "Трансмодулятор"};

// Linear search of kTypes. A code outside the table gives nullptr, which identifyModule refuses
// and moduleTypeLabel turns into an empty label.
const TypeRow* findType(std::uint8_t code) {
  for (const auto& row : kTypes)
    if (row.code == code) return &row;
  return nullptr;
}

const char* pick(const char* const (&texts)[2], UiLanguage language) {
  return texts[language == UiLanguage::Russian ? 1 : 0];
}

// Net bit rates of EN 300 744 for 8 MHz channels, kbit/s (the Mbit/s figures times 1000, kept
// whole so the truncation of the conversion cannot lose a kbit/s to float rounding).
// Rows: guard interval 1/4, 1/8, 1/16, 1/32; columns: code rate 1/2, 2/3, 3/4, 5/6, 7/8.
using TerrestrialTable = std::array<std::array<std::int64_t, 5>, 4>;
// The row index is the guard interval byte minus 1 and the column index the code rate nibble minus
// 1; computeRateLimit checks both ranges before indexing.
constexpr TerrestrialTable kTerrestrialQpsk{{
    {4980, 6640, 7460, 8290, 8710},
    {5530, 7370, 8290, 9220, 9680},
    {5850, 7810, 8780, 9760, 10250},
    {6030, 8040, 9050, 10050, 10560},
}};
constexpr TerrestrialTable kTerrestrialQam16{{
    {9950, 13270, 14930, 16590, 17420},
    {11060, 14750, 16590, 18430, 19350},
    {11710, 15610, 17560, 19520, 20490},
    {12060, 16090, 18100, 20110, 21110},
}};
constexpr TerrestrialTable kTerrestrialQam64{{
    {14930, 19910, 22390, 24880, 26130},
    {16590, 22120, 24880, 27650, 29030},
    {17560, 23420, 26350, 29270, 30740},
    {18100, 24130, 27140, 30160, 31670},
}};

// DVB-S2 normal frames by MODCOD 1..28: LDPC information block length / 16 (E) and BCH t.
struct SatelliteFrame {
  // computeRateLimit takes (e - 5 - t) * 8 as the payload bits of one frame.
  double e;
  int t;
};
constexpr std::array<SatelliteFrame, 28> kSatelliteFrames{{
    {1012.5, 12}, {1350, 12},   {1620, 12},   {2025, 12},   {2430, 10},   {2700, 12},   {3037.5, 12},
    {3240.5, 10}, {3375, 8},    {3600, 8},    {3645, 12},   {2430, 12},   {2700, 10},   {3037.5, 12},
    {3375, 12},   {3600, 8},    {3645, 8},    {2700, 10},   {3037.5, 12}, {3240.5, 12}, {3375, 10},
    {3600, 8},    {3645, 8},    {3037.5, 12}, {3240.5, 12}, {3375, 10},   {3600, 8},    {3645, 8},
}};

// 1..11 give 2 bits, 12..17 give 3, 18..23 give 4 and 24 on give 5; the caller has already limited
// modcod to 1..28.
int satelliteBitsPerSymbol(int modcod) {
  if (modcod <= 11) return 2;
  if (modcod <= 17) return 3;
  if (modcod <= 23) return 4;
  return 5;
}

// Indexed by the fixed-rate class nibble minus 1, so class 1 gives 24227 kbit/s; kFixedRateOutput
// is what a cable output marked as fixed rate gets.
constexpr std::array<std::int64_t, 5> kFixedRates{24227, 32303, 36341, 40379, 42398};
constexpr std::int64_t kFixedRateOutput = 24227;
constexpr std::int64_t kNoLimit = 0xEFFF;  // 61,439 kbit/s
// The same margin in both forms: 0.9 Mbit/s off the float and 900 kbit/s off the whole figure.
constexpr float kMarginMbit = 0.9f;
constexpr std::int32_t kMarginKbit = 900;

// Payload of a transport stream with RS(204,188) coding: S ksym/s times bits, 188 of 204.
std::int64_t cableRate(std::int64_t symbolRate, int bits) { return symbolRate * bits * 188 / 204; }

}  // namespace

// The transmodulator and the time-shift form of type 3 are checked before the table because
// neither label is in kTypes; timeShift matters only for type 3.
std::string moduleTypeLabel(std::uint8_t typeCode, bool timeShift, UiLanguage language) {
  if (typeCode == remux_info::kTransmodulatorType) return pick(kTransmodulator, language);
  if (typeCode == 3 && timeShift) return pick(kTimeShiftType3, language);
  const TypeRow* row = findType(typeCode);
  if (row == nullptr) return {};
  return language == UiLanguage::Russian ? row->russian : row->english;
}

// Bit 7 of the output kind clear means a cable output; set, the limit comes from candidates. Both
// forms are reduced by the margin and floored at 0 at the end.
std::optional<RateLimit> computeRateLimit(ByteView info) {
  if (info.size() < module_info::kMuxdeskMinimum) return std::nullopt;
  RateLimit r;
  const std::uint8_t kind = info[remux_info::kOutputKind];
  const std::uint16_t symbolRate = readLe16(info, remux_info::kSymbolRate);

  if ((kind & 0x80) == 0) {
    const std::uint8_t m = info[remux_info::kCableModulation];
    r.output.symbolRate = symbolRate;
    r.output.modulationClass = m;
    if (m >= 1 && m <= 5) {
      // Class m gives m + 3 bits per symbol. Example: 6875 ksym/s at class 5 is 6875 * 8 * 188 /
      // 204 = 50686 kbit/s by integer division, 50.686 Mbit/s, which the margin makes 49.786,
      // shown as 49.79.
      r.rateLimitRaw = static_cast<std::int32_t>(cableRate(symbolRate, m + 3));
      r.rateLimit = static_cast<float>(r.rateLimitRaw * 0.001);
    }
    // The fixed-rate marking overrides the computed rate, and the NIT class becomes the modulation
    // byte's high nibble plus 1 instead of the byte itself.
    if ((kind & 0x03) == 2) {
      r.rateLimit = static_cast<float>(kFixedRateOutput * 0.001);
      r.rateLimitRaw = static_cast<std::int32_t>(kFixedRateOutput);
      r.output.modulationClass = static_cast<std::uint8_t>((m >> 4) + 1);
    }
  } else {
    // Candidate 0 is a cable-style rate, 1 a fixed rate and 2 the terrestrial table figure.
    r.output.symbolRate = 0xFFFF;
    std::array<std::int64_t, 4> candidates{};
    const bool satellite = info[remux_info::kSatelliteOutput] == 1;
    const int firstClass = info[remux_info::kFirstCandidateClass] >> 4;
    if (firstClass >= 1 && firstClass <= 5) {
      // A satellite output reuses the record's main symbol rate; the others take the first
      // candidate's own symbol rate.
      const std::int64_t s = satellite ? symbolRate : readLe16(info, remux_info::kFirstCandidateSymbolRate);
      candidates[0] = cableRate(s, firstClass + 3);
    }
    const int fixedClass = info[remux_info::kFixedRateClass] & 0x0F;
    if (fixedClass >= 1 && fixedClass <= 5) candidates[1] = kFixedRates[static_cast<std::size_t>(fixedClass - 1)];

    const std::uint8_t row = info[remux_info::kGuardIntervalRow];
    const std::uint8_t mode = info[remux_info::kTerrestrialMode];
    const int column = mode & 0x0F;
    // A complete terrestrial setting clears the other candidates, so only its table figure can
    // win. Example: row 2 with mode 0x13 picks QAM16 (high nibble 1), column 3, giving 16590
    // kbit/s. An unknown constellation nibble or a row or column out of range leaves every
    // candidate 0.
    if (row != 0 && column != 0 && mode != 0) {
      candidates = {};
      const TerrestrialTable* table = nullptr;
      switch (mode >> 4) {
        case 0x0: table = &kTerrestrialQpsk; break;
        case 0x1: table = &kTerrestrialQam16; break;
        case 0x3: table = &kTerrestrialQam64; break;
        default: break;
      }
      if (table != nullptr && row <= 4 && column <= 5)
        candidates[2] = (*table)[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
    }

    // With no nonzero candidate the limit stays at kNoLimit.
    std::int64_t smallest = kNoLimit;
    for (auto c : candidates)
      if (c != 0 && c < smallest) smallest = c;
    r.rateLimitRaw = static_cast<std::int32_t>(smallest);
    r.rateLimit = static_cast<float>(static_cast<double>(smallest) * 0.001);

    // Only the float limit is recomputed here; rateLimitRaw keeps the candidate minimum.
    if (satellite) {
      const std::uint8_t s2 = info[remux_info::kSatelliteMode];
      const int modcod = s2 >> 2;
      // MODCOD 0 and above 28 have no frame figures: the candidate minimum stands.
      if (modcod >= 1 && modcod <= 28) {
        const auto& frame = kSatelliteFrames[static_cast<std::size_t>(modcod - 1)];
        const int bits = satelliteBitsPerSymbol(modcod);
        const int slots = 720 / bits;
        // Example: MODCOD 4 with pilots has e = 2025, t = 12 and 2 bits, so 360 slots and 45 * 361
        // = 16245 plus 18 * (359 / 16) = 396, giving 16641. At 27500 ksym/s, 2008 * 8 * 27500 /
        // 16641 * 0.001 is about 26.55 Mbit/s before the margin.
        int halfSymbols = 45 * (slots + 1);
        if (s2 & 0x01) halfSymbols += 18 * ((slots - 1) / 16);
        r.rateLimit = static_cast<float>((frame.e - 5 - frame.t) * 8 * symbolRate / halfSymbols * 0.001);
      }
    }
  }
  // An output the tables know nothing of has a limit of 0 before the margin; the limit is later
  // written to the module as an unsigned 16-bit word, where a negative one would wrap.
  r.rateLimit = std::max(0.0f, r.rateLimit - kMarginMbit);
  r.rateLimitRaw = std::max(0, r.rateLimitRaw - kMarginKbit);
  return r;
}

// Two decimals after the catalogue's prefix, so 49.786 shows as 49.79.
std::string rateLimitLabel(float rateLimit, UiLanguage language) {
  char number[32];
  std::snprintf(number, sizeof number, "%.2f", static_cast<double>(rateLimit));
  return MessageCatalogue(Program::Muxdesk, language).message(kMsgLimitOfSpeed) + number + " Mbit";
}

// Both kinds of module take their number from the record; only a register module reads the
// capability bytes and gets a rate limit.
std::optional<RemuxModule> identifyModule(ByteView info, UiLanguage language) {
  if (info.size() < module_info::kMuxdeskMinimum) return std::nullopt;
  const std::uint8_t type = info[module_info::kTypeCode];
  if (type == remux_info::kTransmodulatorType) {
    // The transmodulator is shown by its number and label only: it has no register interface,
    // no inputs Muxdesk could scan and no rate limit of its own.
    RemuxModule t;
    t.moduleNumber = info[module_info::kModuleNumber];
    t.shownModuleNumber = std::to_string(t.moduleNumber);
    t.typeCode = type;
    t.registerModule = false;
    t.subCodeOffset = 0;
    t.typeLabel = moduleTypeLabel(type, false, language);
    return t;
  }
  const TypeRow* row = findType(type);
  if (row == nullptr) return std::nullopt;

  RemuxModule m;
  m.moduleNumber = info[module_info::kModuleNumber];
  m.shownModuleNumber = std::to_string(m.moduleNumber);
  m.typeCode = type;
  m.registerModule = true;
  m.scrambling = info[remux_info::kScrambling] != 0;
  m.capacityCode = info[remux_info::kProgramCapacity] != 0 ? info[remux_info::kProgramCapacity]
                                                         : remux_info::kDefaultProgramCapacity;
  m.timeShift = (info[remux_info::kCapabilities] & remux_info::kTimeShiftBit) != 0;
  m.inputCount = row->inputs;
  m.subCodeOffset = row->subCodeOffset;
  m.layout = row->layout;
  // The time-shift form of type 3 overrides the table's four inputs; its sub-code offset stays -1.
  if (type == 3 && m.timeShift) {
    m.inputCount = 2;
    m.layout = InputLayout::TwoInputs;
  }
  m.typeLabel = moduleTypeLabel(type, m.timeShift, language);

  auto rate = computeRateLimit(info);
  if (rate) {
    m.rateLimit = rate->rateLimit;
    m.rateLimitRaw = rate->rateLimitRaw;
    m.output = rate->output;
  }
  m.rateLimitLabel = rateLimitLabel(m.rateLimit, language);
  return m;
}

// Captures link and identified by reference and the language by value, so both must outlive the
// function. A refused module only leaves identified empty and touches neither session nor link.
MuxdeskIdentify makeMuxdeskIdentify(DeviceLink& link, UiLanguage language, std::optional<RemuxModule>& identified) {
  return [&link, language, &identified](MuxdeskSession& session, ByteView moduleInfo) {
    identified = identifyModule(moduleInfo, language);
    if (!identified) return;
    session.moduleNumber = identified->moduleNumber;
    session.shownModuleNumber = identified->shownModuleNumber;
    // Only the register modules set the offset; the transmodulator leaves it as it was.
    if (identified->registerModule) link.setSubCodeOffset(identified->subCodeOffset);
  };
}

ConnectedStateView connectedStateView(const RemuxModule& module, UiLanguage language) {
  MessageCatalogue catalogue(Program::Muxdesk, language);
  ConnectedStateView v;
  v.connectionText = catalogue.message(kMsgConnectDevice);
  v.foundDeviceStatus = catalogue.message(kMsgFoundDevice);
  v.registerModule = module.registerModule;
  if (module.inputCount == 2 || module.inputCount == 4 || module.inputCount == 8)
    v.visibleInputIndicators = module.inputCount;
  v.moduleNumberText = module.shownModuleNumber;
  v.typeLabel = module.typeLabel;
  v.rateLimitLabel = module.rateLimitLabel;
  v.timeShiftControlsVisible = module.timeShift;
  v.layout = module.layout;
  return v;
}

// Example: register 0x1A gives software version 3 (bits 7..3) and hardware version 2 (bits 2..0),
// so "Altera -v 3.0 ,harfd -v 2.0".
std::string firmwareText(std::uint8_t firmwareRegister) {
  return "Altera -v " + std::to_string(softwareVersion(firmwareRegister)) + ".0 ,harfd -v " +
         std::to_string(hardwareVersion(firmwareRegister)) + ".0";
}

}  // namespace orv
