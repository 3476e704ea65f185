#pragma once
// libdvbpsi's reading of the DVB tables Muxdesk writes itself: the NIT with its network name,
// service list and cable delivery descriptors, and the SDT with every field of its services.
// A table in several sections is only handed over once libdvbpsi has all of them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Several libdvbpsi headers refuse a second inclusion outright, and dvbpsi_oracle.h includes some
// of the same ones; each is taken only when its guard is not yet defined.
extern "C" {
#ifndef _DVBPSI_DVBPSI_H_
#include <dvbpsi/dvbpsi.h>
#endif
#ifndef _DVBPSI_PSI_H_
#include <dvbpsi/psi.h>
#endif
#ifndef _DVBPSI_DESCRIPTOR_H_
#include <dvbpsi/descriptor.h>
#endif
#ifndef _DVBPSI_DEMUX_H_
#include <dvbpsi/demux.h>
#endif
#ifndef _DVBPSI_NIT_H_
#include <dvbpsi/nit.h>
#endif
#ifndef _DVBPSI_SDT_H_
#include <dvbpsi/sdt.h>
#endif
#ifndef DR_40_H_
#include <dvbpsi/dr_40.h>
#endif
#ifndef DR_41_H_
#include <dvbpsi/dr_41.h>
#endif
#ifndef _DVBPSI_DR_44_H_
#include <dvbpsi/dr_44.h>
#endif
#ifndef _DVBPSI_DR_48_H_
#include <dvbpsi/dr_48.h>
#endif
}

namespace psi_test {

struct SiDescriptor {
  std::uint8_t tag = 0;
  std::vector<std::uint8_t> data;
};

inline std::vector<SiDescriptor> siDescriptors(dvbpsi_descriptor_t* d) {
  std::vector<SiDescriptor> out;
  for (; d; d = d->p_next) out.push_back({d->i_tag, std::vector<std::uint8_t>(d->p_data, d->p_data + d->i_length)});
  return out;
}

// libdvbpsi's descriptor decoders take its own descriptor records; this makes one from bytes.
class DvbpsiDescriptor {
 public:
  explicit DvbpsiDescriptor(const SiDescriptor& d)
      : d_(dvbpsi_NewDescriptor(d.tag, static_cast<std::uint8_t>(d.data.size()), const_cast<std::uint8_t*>(d.data.data()))) {}
  ~DvbpsiDescriptor() { dvbpsi_DeleteDescriptors(d_); }
  DvbpsiDescriptor(const DvbpsiDescriptor&) = delete;
  DvbpsiDescriptor& operator=(const DvbpsiDescriptor&) = delete;
  dvbpsi_descriptor_t* get() { return d_; }

 private:
  dvbpsi_descriptor_t* d_;
};

struct OracleNitStream {
  std::uint16_t tsid = 0, onid = 0;
  std::vector<SiDescriptor> descriptors;
};
struct OracleNit {
  std::uint8_t tableId = 0;
  std::uint16_t networkId = 0;
  std::uint8_t version = 0;
  bool currentNext = false;
  std::vector<SiDescriptor> descriptors;
  std::vector<OracleNitStream> streams;
};

struct OracleSdtService {
  std::uint16_t id = 0;
  bool eitSchedule = false, eitPresent = false;
  std::uint8_t runningStatus = 0;
  bool freeCa = false;
  std::vector<SiDescriptor> descriptors;
};
struct OracleSdtTable {
  std::uint8_t tableId = 0;
  std::uint16_t tsid = 0, onid = 0;
  std::uint8_t version = 0;
  bool currentNext = false;
  std::vector<OracleSdtService> services;
};

namespace detail {

inline void pushPackets(dvbpsi_t* h, const std::vector<std::uint8_t>& packets) {
  std::vector<std::uint8_t> copy(packets);
  for (std::size_t at = 0; at + 188 <= copy.size(); at += 188) dvbpsi_packet_push(h, copy.data() + at);
}

}  // namespace detail

inline std::optional<OracleNit> oracleNit(const std::vector<std::uint8_t>& packets) {
  struct Ctx {
    std::optional<OracleNit> out;
  } ctx;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(
      h,
      [](dvbpsi_t* handle, std::uint8_t tableId, std::uint16_t extension, void* data) {
        if (tableId != 0x40 && tableId != 0x41) return;
        dvbpsi_nit_attach(
            handle, tableId, extension,
            [](void* d, dvbpsi_nit_t* nit) {
              auto& o = static_cast<Ctx*>(d)->out;
              o.emplace();
              o->tableId = nit->i_table_id;
              o->networkId = nit->i_network_id;
              o->version = nit->i_version;
              o->currentNext = nit->b_current_next;
              o->descriptors = siDescriptors(nit->p_first_descriptor);
              for (auto* ts = nit->p_first_ts; ts; ts = ts->p_next)
                o->streams.push_back({ts->i_ts_id, ts->i_orig_network_id, siDescriptors(ts->p_first_descriptor)});
              dvbpsi_nit_delete(nit);
            },
            data);
      },
      &ctx);
  detail::pushPackets(h, packets);
  dvbpsi_DetachDemux(h);
  dvbpsi_delete(h);
  return ctx.out;
}

inline std::optional<OracleSdtTable> oracleSdtTable(const std::vector<std::uint8_t>& packets) {
  struct Ctx {
    std::optional<OracleSdtTable> out;
  } ctx;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(
      h,
      [](dvbpsi_t* handle, std::uint8_t tableId, std::uint16_t extension, void* data) {
        if (tableId != 0x42) return;
        dvbpsi_sdt_attach(
            handle, tableId, extension,
            [](void* d, dvbpsi_sdt_t* sdt) {
              auto& o = static_cast<Ctx*>(d)->out;
              o.emplace();
              o->tableId = sdt->i_table_id;
              o->tsid = sdt->i_extension;
              o->onid = sdt->i_network_id;
              o->version = sdt->i_version;
              o->currentNext = sdt->b_current_next;
              for (auto* s = sdt->p_first_service; s; s = s->p_next)
                o->services.push_back({s->i_service_id, s->b_eit_schedule, s->b_eit_present, s->i_running_status,
                                       s->b_free_ca, siDescriptors(s->p_first_descriptor)});
              dvbpsi_sdt_delete(sdt);
            },
            data);
      },
      &ctx);
  detail::pushPackets(h, packets);
  dvbpsi_DetachDemux(h);
  dvbpsi_delete(h);
  return ctx.out;
}

// Packets of several stored files one after the other, as a stream would carry them: the
// continuity counters run on across the files (each file starts from 0 on its own).
inline std::vector<std::uint8_t> asOneStream(const std::vector<std::vector<std::uint8_t>>& files) {
  std::vector<std::uint8_t> out;
  unsigned cc = 0;
  for (const auto& f : files)
    for (std::size_t at = 0; at + 188 <= f.size(); at += 188) {
      out.insert(out.end(), f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + 188));
      out[out.size() - 188 + 3] = static_cast<std::uint8_t>((out[out.size() - 188 + 3] & 0xF0) | (cc++ & 0x0F));
    }
  return out;
}

}  // namespace psi_test
