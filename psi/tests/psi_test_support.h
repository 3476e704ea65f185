#pragma once
// Test-side makers of sections and packets, written from ISO/IEC 13818-1 and EN 300 468 rather
// than from the decoder, plus a temporary folder and a decoder with recording ports.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "psi/crc32_mpeg.h"
#include "psi/decode_table.h"

namespace psi_test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A long-form section with its CRC_32 stamped.
inline Bytes longSection(std::uint8_t tableId, std::uint16_t extension, const Bytes& body,
                         std::uint8_t version = 0, std::uint8_t sectionNumber = 0,
                         std::uint8_t lastSectionNumber = 0) {
  Bytes s;
  const unsigned length = 5 + static_cast<unsigned>(body.size()) + 4;
  s.push_back(tableId);
  s.push_back(static_cast<std::uint8_t>(0xB0 | ((length >> 8) & 0x0F)));
  s.push_back(static_cast<std::uint8_t>(length));
  put16(s, extension);
  s.push_back(static_cast<std::uint8_t>(0xC1 | ((version & 0x1F) << 1)));
  s.push_back(sectionNumber);
  s.push_back(lastSectionNumber);
  append(s, body);
  std::uint32_t crc = orv::psi::crc32Mpeg(s);
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return s;
}

// Recomputes the CRC of a section whose bytes a test has changed.
inline void restamp(Bytes& s) {
  std::uint32_t crc = orv::psi::crc32Mpeg(s.data(), s.size() - 4);
  for (int i = 0; i < 4; ++i) s[s.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * (3 - i)));
}

struct PatEntrySpec {
  unsigned programNumber, pid;
};
inline Bytes pat(const std::vector<PatEntrySpec>& entries, std::uint16_t tsid = 1) {
  Bytes body;
  for (const auto& e : entries) {
    put16(body, e.programNumber);
    put16(body, 0xE000 | e.pid);
  }
  return longSection(0x00, tsid, body);
}

inline Bytes descriptor(std::uint8_t tag, const Bytes& data) {
  Bytes d{tag, static_cast<std::uint8_t>(data.size())};
  append(d, data);
  return d;
}
inline Bytes serviceDescriptor(std::uint8_t type, const Bytes& provider, const Bytes& name) {
  Bytes d{type, static_cast<std::uint8_t>(provider.size())};
  append(d, provider);
  d.push_back(static_cast<std::uint8_t>(name.size()));
  append(d, name);
  return descriptor(0x48, d);
}
inline Bytes language(std::string_view code) {  // ISO 639 language descriptor, audio type 0
  Bytes d = text(code);
  d.push_back(0);
  return descriptor(0x0A, d);
}

struct ServiceSpec {
  unsigned id;
  Bytes descriptors;
  unsigned runningStatus = 4;
  bool freeCa = false;
};
inline Bytes sdt(const std::vector<ServiceSpec>& services, unsigned onid = 1, std::uint8_t tableId = 0x42,
                 std::uint8_t sectionNumber = 0, std::uint8_t lastSectionNumber = 0) {
  Bytes body;
  put16(body, onid);
  body.push_back(0xFF);
  for (const auto& s : services) {
    put16(body, s.id);
    body.push_back(0xFC);
    unsigned dll = static_cast<unsigned>(s.descriptors.size());
    body.push_back(static_cast<std::uint8_t>((s.runningStatus << 5) | (s.freeCa ? 0x10 : 0) | (dll >> 8)));
    body.push_back(static_cast<std::uint8_t>(dll));
    append(body, s.descriptors);
  }
  return longSection(tableId, 1, body, 0, sectionNumber, lastSectionNumber);
}

// A BAT of one transport stream entry without descriptors: what shares PID 0x0011 with the SDT.
inline Bytes bat(unsigned bouquetId = 1, std::uint8_t sectionNumber = 0, std::uint8_t lastSectionNumber = 0) {
  Bytes body{0xF0, 0x00, 0xF0, 0x06};  // bouquet_descriptors_length 0, transport_stream_loop_length 6
  put16(body, 1);                      // transport_stream_id
  put16(body, 1);                      // original_network_id
  body.push_back(0xF0);
  body.push_back(0x00);  // transport_descriptors_length 0
  return longSection(0x4A, static_cast<std::uint16_t>(bouquetId), body, 0, sectionNumber, lastSectionNumber);
}

struct StreamSpec {
  unsigned type, pid;
  Bytes descriptors;
};
inline Bytes pmt(unsigned programNumber, unsigned pcrPid, const std::vector<StreamSpec>& streams,
                 const Bytes& programDescriptors = {}) {
  Bytes body;
  put16(body, 0xE000 | pcrPid);
  put16(body, 0xF000 | static_cast<unsigned>(programDescriptors.size()));
  append(body, programDescriptors);
  for (const auto& s : streams) {
    body.push_back(static_cast<std::uint8_t>(s.type));
    put16(body, 0xE000 | s.pid);
    put16(body, 0xF000 | static_cast<unsigned>(s.descriptors.size()));
    append(body, s.descriptors);
  }
  return longSection(0x02, static_cast<std::uint16_t>(programNumber), body);
}

// The transport stream packets that carry a section: pointer_field, optional bytes before the
// section, continuity counters counting up from firstCc, 0xFF stuffing.
inline Bytes packetize(const Bytes& section, unsigned pid, unsigned firstCc = 0, std::uint8_t pointerField = 0) {
  Bytes payload{pointerField};
  payload.insert(payload.end(), pointerField, 0xAA);
  append(payload, section);
  Bytes out;
  unsigned cc = firstCc;
  for (std::size_t at = 0; at < payload.size(); at += 184) {
    out.push_back(0x47);
    out.push_back(static_cast<std::uint8_t>((at == 0 ? 0x40 : 0x00) | ((pid >> 8) & 0x1F)));
    out.push_back(static_cast<std::uint8_t>(pid));
    out.push_back(static_cast<std::uint8_t>(0x10 | (cc++ & 0x0F)));
    for (std::size_t i = 0; i < 184; ++i)
      out.push_back(at + i < payload.size() ? payload[at + i] : 0xFF);
  }
  return out;
}

// Sections back to back on one PID, as multiplexers pack them (ISO/IEC 13818-1 2.4.4): every
// packet in which a section starts has payload_unit_start_indicator set and a pointer_field that
// counts the bytes before that first start; `tail` bytes of an earlier section lead the first
// packet. The layout needs no section to start on the last byte of a packet without a
// pointer_field; the packets of such a run are refused (empty).
inline Bytes packetizeRun(const std::vector<Bytes>& sections, unsigned pid, unsigned firstCc = 0,
                          std::size_t tail = 0) {
  Bytes run(tail, 0xAA);
  std::vector<std::size_t> starts;
  for (const Bytes& s : sections) {
    starts.push_back(run.size());
    append(run, s);
  }
  Bytes out;
  unsigned cc = firstCc;
  std::size_t at = 0;
  while (at < run.size()) {
    std::size_t first = run.size();
    for (std::size_t s : starts)
      if (s >= at) {
        first = s;
        break;
      }
    const bool unitStart = first < at + 183;
    if (!unitStart && first == at + 183) return {};
    out.push_back(0x47);
    out.push_back(static_cast<std::uint8_t>((unitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F)));
    out.push_back(static_cast<std::uint8_t>(pid));
    out.push_back(static_cast<std::uint8_t>(0x10 | (cc++ & 0x0F)));
    std::size_t room = 184;
    if (unitStart) {
      out.push_back(static_cast<std::uint8_t>(first - at));
      room = 183;
    }
    for (std::size_t i = 0; i < room; ++i) out.push_back(at + i < run.size() ? run[at + i] : 0xFF);
    at += room;
  }
  return out;
}

// Packets [first, first + count) of a run of 188-byte packets.
inline Bytes packetsOf(const Bytes& packets, std::size_t first, std::size_t count) {
  return Bytes(packets.begin() + static_cast<std::ptrdiff_t>(first * 188),
               packets.begin() + static_cast<std::ptrdiff_t>((first + count) * 188));
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orv-psi-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A decoder over a PsiState with ports that record what they were asked.
struct DecoderRig {
  orv::psi::PsiState state;
  std::vector<orv::psi::RateRequest> rateRequests;
  std::vector<std::string> logLines;
  std::string rateAnswer = "3.125";
  orv::psi::TableDecoder decoder{state, ports()};

  orv::psi::DecoderPorts ports() {
    orv::psi::DecoderPorts p;
    p.measureProgramRate = [this](const orv::psi::RateRequest& r) {
      rateRequests.push_back(r);
      return rateAnswer;
    };
    p.log = [this](std::string_view line) { logLines.emplace_back(line); };
    return p;
  }

  orv::psi::DecodeResult run(orv::psi::TableKind kind, const Bytes& packets, int input, orv::psi::TableRef table,
                             std::uint8_t sectionNumber = 0) {
    orv::psi::BufferPacketSource source(packets);
    decoder.setPacketSource(&source);
    auto r = decoder.decodeTable(kind, 0, input, table, sectionNumber);
    decoder.setPacketSource(nullptr);
    return r;
  }
  orv::psi::DecodeResult runPat(const Bytes& packets, orv::psi::PAT_T& pat, int input = 0) {
    return run(orv::psi::TableKind::PAT, packets, input, &pat);
  }
  orv::psi::DecodeResult runSdt(const Bytes& packets, orv::psi::SDT_T& sdt, int input = 0) {
    return run(orv::psi::TableKind::SDT, packets, input, &sdt);
  }
  // A PMT as the capture hands it over: expected program number and sequence number set.
  orv::psi::DecodeResult runPmt(const Bytes& packets, orv::psi::PMT_T& pmt, unsigned expected,
                                int input = 0) {
    pmt.expectedProgramNumber = static_cast<std::uint16_t>(expected);
    pmt.pmtSequence = static_cast<std::uint8_t>(state.pins[static_cast<std::size_t>(input)].rates.size());
    return run(orv::psi::TableKind::PMT, packets, input, &pmt);
  }
  orv::psi::ASI_PIN& pin(int input = 0) { return state.pins[static_cast<std::size_t>(input)]; }
};

}  // namespace psi_test
