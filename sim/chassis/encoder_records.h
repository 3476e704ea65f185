#pragma once
// The channel records of an encoder or converter module: what link command 0x22 serves after its
// 11-byte header, and what 0x23 stores back, record by record and byte for byte. The records are
// kept as the module keeps them, so a test reads back exactly what Setbench sent.
//
// Kinds of records ("records" in the module's "setbench" key):
//   mpeg2      156-byte MPEG-2 encoder records (TV variant 1 or HDMI variant 2), valid values;
//   converter  100-byte analog / SDI converter records, with the input fields filled in.
// Bytes that carry no field hold a pattern of the channel and the offset, so that every byte
// not edited can be checked to come back unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/bytes.h"

namespace orv::sim {

struct SetbenchConfig;

class ChannelRecordStore {
 public:
  // The description header's bytes 3-4 (0x23 must repeat them at payload bytes 2-3).
  static constexpr std::uint16_t kHeaderTag = 0x0203;

  ChannelRecordStore(const SetbenchConfig& config, std::uint8_t slot, int channels);

  // The 0x22 payload: header (slot, list offset 10, tag, switch-off mask 0) and the records.
  Bytes description() const;
  // 0x23: a 10-byte header (10, the tag, zeros) and one record per channel, each as long as the
  // module's own record, every field within its range. Returns 0 when stored, otherwise the link
  // status of the refusal with `why` naming the breach (nothing is stored then).
  int store(ByteView payload, std::string& why);
  // The first field of a record outside its range; empty when all hold.
  std::string fieldFault(const Bytes& record, int channel) const;

  const std::vector<Bytes>& records() const { return records_; }
  std::vector<Bytes>& records() { return records_; }
  int stores() const { return stores_; }

  // The records a module of this kind starts with.
  static Bytes mpeg2Record(int channel, std::uint8_t slot, std::uint8_t variant);
  static Bytes converterRecord(int channel);

 private:
  std::uint8_t slot_;
  std::string fault_;  // "none", "refuse", "alter"
  std::string kind_;   // "mpeg2", "converter"
  std::vector<Bytes> records_;
  int stores_ = 0;
};

bool isRecordKind(const std::string& kind);

}  // namespace orv::sim
