/*
 * Turns one fuzz input into a packet buffer and runs decodeTable on it against a fresh PsiState
 * whose input 1 is prepared from the flags. It aborts if the outcome breaks the decoder's
 * invariants. The payload is either taken as captured packets or wrapped by packetise as one
 * section with a stamped CRC. addServices can preload the pin, so a failed decode can be seen
 * leaving it unchanged.
 */
#include "fuzz/decode_table_input.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "psi/classify.h"
#include "psi/crc32_mpeg.h"
#include "psi/decode_table.h"

namespace orv::fuzz {
namespace {

using namespace orv::psi;

// std::abort runs whatever NDEBUG says, so libFuzzer and the corpus test both see a broken
// invariant as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::uint8_t> packetise(std::vector<std::uint8_t> section, bool fixLength,
                                    std::uint8_t pointerField, std::uint8_t firstCc) {
  // The length counts the bytes after the three-byte header plus the CRC: a 10-byte section gives
  // 10 - 3 + 4 = 11. This goes into byte 1's low nibble and byte 2, and byte 1's top bits are
  // kept.
  if (section.size() >= 3 && fixLength) {
    std::size_t length = section.size() - 3 + 4;
    section[1] = static_cast<std::uint8_t>((section[1] & 0xF0) | ((length >> 8) & 0x0F));
    section[2] = static_cast<std::uint8_t>(length);
  }
  // The CRC is computed after the length fix, so the length is covered by it.
  std::uint32_t crc = crc32Mpeg(section);
  for (int i = 3; i >= 0; --i) section.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  std::vector<std::uint8_t> payload{pointerField};
  payload.insert(payload.end(), pointerField, 0xFF);
  payload.insert(payload.end(), section.begin(), section.end());
  std::vector<std::uint8_t> out;
  unsigned cc = firstCc;
  // Each packet carries 184 payload bytes, and only the first sets the start flag. The counter
  // wraps in the low nibble from firstCc, and 205 payload bytes give two packets with 163 0xFF of
  // padding. Output stops once it reaches 10 * kPacketSize bytes.
  for (std::size_t at = 0; at < payload.size() && out.size() < 10 * kPacketSize; at += 184) {
    out.insert(out.end(), {0x47, static_cast<std::uint8_t>(at == 0 ? 0x40 : 0x00), 0x00,
                           static_cast<std::uint8_t>(0x10 | (cc++ & 0x0F))});
    for (std::size_t i = 0; i < 184; ++i) out.push_back(at + i < payload.size() ? payload[at + i] : 0xFF);
  }
  return out;
}

void addServices(ASI_PIN& pin) {
  const std::uint8_t types[] = {0x01, 0x02, 0x05, 0x0C, 0x11, 0x19, 0x1B, 0x80, 0x03, 0xFF};
  // Sixteen services cycle through the ten types, and id 15 is forced to the OTA class. The names
  // carry CR LF and brackets for the INI round trip below to meet.
  for (unsigned id = 0; id < 16; ++id) {
    auto s = std::make_shared<SERVICE_T>();
    s->service_id = static_cast<std::uint16_t>(id);
    s->serviceClass = std::string(serviceClassOf(types[id % 10]));
    if (id == 15) s->serviceClass = std::string(service_class::kOtaStream);
    s->free_CA = id & 1;
    s->active = (id & 2) ? 1 : 0;
    s->serviceName = "Service\r\n[" + std::to_string(id) + "]";
    pin.services.push_back(s);
  }
}

}  // namespace

int decodeTableInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t flags = data[0];
  const TableKind kind = (flags & 3) == 0 ? TableKind::PAT : (flags & 3) == 1 ? TableKind::SDT : TableKind::PMT;
  std::vector<std::uint8_t> payload(data + 5, data + size);
  std::vector<std::uint8_t> packets =
      (flags & 0x10) ? packetise(payload, flags & 0x20, data[1], data[4]) : payload;

  PsiState state;
  ASI_PIN& pin = state.pins[1];
  pin.sdtLess = flags & 0x04;
  pin.multiSectionSdt = flags & 0x08;
  if (flags & 0x40) addServices(pin);
  // Counted before decoding, so a failed decode can be checked for adding no service.
  const std::size_t servicesBefore = pin.services.size();

  DecoderPorts ports;
  ports.measureProgramRate = [&](const RateRequest& r) {
    // Each rate request must name input 1 and keep its PIDs within 13 bits.
    check(r.input == 1 && r.pcrPid <= 0x1FFF && r.videoPid <= 0x1FFF && r.otaPid <= 0x1FFF);
    return std::string((flags & 0x80) ? "ERROR" : "1.234");
  };
  TableDecoder decoder(state, ports);
  BufferPacketSource source(packets);
  decoder.setPacketSource(&source);

  PAT_T pat;
  SDT_T sdt;
  PMT_T pmt;
  // Bytes 2 and 3 are big-endian: 0x01 and 0x2C give 300.
  pmt.expectedProgramNumber = static_cast<std::uint16_t>((data[2] << 8) | data[3]);
  TableRef table = kind == TableKind::PAT ? TableRef(&pat) : kind == TableKind::SDT ? TableRef(&sdt) : TableRef(&pmt);
  DecodeResult r = decoder.decodeTable(kind, 0, 1, table);

  // What every outcome must keep true.
  check(r.length == static_cast<std::size_t>(r.packetCount) * kPacketSize && r.packetCount <= kMaxPackets);
  // On failure, the whole length read is kept as damaged and the pin gains no programs, services
  // or rates.
  if (r.code == result::kOk) {
    check(!std::holds_alternative<std::monostate>(r.table) && decoder.damagedTable().empty());
  } else {
    check(std::holds_alternative<std::monostate>(r.table));
    check(decoder.damagedTable().size() == r.length);
    check(pin.programList.empty() && pin.services.size() == servicesBefore && pin.rates.empty());
  }
  const std::vector<std::string> sections = pin.channelModel.programSections();
  // Every program section has its own rate and scrambled flag.
  check(sections.size() == pin.rates.size() && pin.rates.size() == pin.scrambledFlags.size());
  for (const std::string& s : sections) {
    ProgramRecord rec = pin.channelModel.readProgram(s);
    check(rec.audio.size() <= 256 && rec.pes.size() <= 256);
  }
  // Whatever names the stream carried, the file text reads back as written.
  const std::string text = pin.channelModel.ini().text();
  check(IniFile::parse(text).text() == text);
  return 0;
}

}  // namespace orv::fuzz
