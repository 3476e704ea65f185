/*
 * Decodes PAT, PMT and SDT packets with libdvbpsi into plain structs that are compared with what
 * the decoder under test produces. Each oracle function makes a handle, attaches a handler, pushes
 * the packets 188 bytes at a time, then detaches and deletes the handle; the handler copies each
 * delivered table into the optional passed as its context and frees the libdvbpsi table. The
 * optional stays empty when no complete table arrived. For the SDT a demux attaches an SDT decoder
 * per subtable, and only for table id 0x42.
 */
#pragma once
// libdvbpsi as an independent decoder of the same packets: the oracle of the tests and the
// yardstick of the benchmark.
#include <cstdbool>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/dr_48.h>
}

namespace psi_test {

struct OracleDescriptor {
  std::uint8_t tag;
  std::vector<std::uint8_t> data;
};
struct OraclePat {
  std::uint16_t tsid = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> programs;  // number, PID
};
struct OracleService {
  std::uint16_t id = 0;
  std::uint8_t runningStatus = 0;
  bool freeCa = false;
  // Empty when no service descriptor was decoded.
  std::optional<std::uint8_t> serviceType;
  std::string provider, name;  // raw bytes of the last service descriptor
};
struct OracleSdt {
  std::uint16_t onid = 0;
  std::vector<OracleService> services;
};
struct OracleStream {
  std::uint8_t type = 0;
  std::uint16_t pid = 0;
  std::vector<OracleDescriptor> descriptors;
};
struct OraclePmt {
  std::uint16_t programNumber = 0, pcrPid = 0;
  std::vector<OracleDescriptor> descriptors;
  std::vector<OracleStream> streams;
};

namespace detail {

inline std::vector<OracleDescriptor> descriptors(dvbpsi_descriptor_t* d) {
  std::vector<OracleDescriptor> out;
  // Copies i_length bytes of each descriptor, in chain order.
  for (; d; d = d->p_next) out.push_back({d->i_tag, std::vector<std::uint8_t>(d->p_data, d->p_data + d->i_length)});
  return out;
}

inline void push(dvbpsi_t* h, const std::vector<std::uint8_t>& packets) {
  // dvbpsi_packet_push takes a non-const pointer, so the packets are copied first; a trailing
  // piece shorter than 188 bytes is not pushed.
  std::vector<std::uint8_t> copy(packets);
  for (std::size_t at = 0; at + 188 <= copy.size(); at += 188) dvbpsi_packet_push(h, copy.data() + at);
}

}  // namespace detail

inline std::optional<OraclePat> oraclePat(const std::vector<std::uint8_t>& packets) {
  std::optional<OraclePat> out;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_pat_attach(
      h,
      [](void* data, dvbpsi_pat_t* pat) {
        auto& o = *static_cast<std::optional<OraclePat>*>(data);
        // emplace replaces any earlier table, so when several complete, the last one is kept.
        o.emplace();
        o->tsid = pat->i_ts_id;
        for (auto* p = pat->p_first_program; p; p = p->p_next) o->programs.emplace_back(p->i_number, p->i_pid);
        // The handler owns the delivered table and frees it once copied.
        dvbpsi_pat_delete(pat);
      },
      &out);
  detail::push(h, packets);
  // Detached before the handle is deleted.
  dvbpsi_pat_detach(h);
  dvbpsi_delete(h);
  return out;
}

inline std::optional<OraclePmt> oraclePmt(const std::vector<std::uint8_t>& packets, std::uint16_t programNumber) {
  std::optional<OraclePmt> out;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  // Only sections for this program number are decoded.
  dvbpsi_pmt_attach(
      h, programNumber,
      [](void* data, dvbpsi_pmt_t* pmt) {
        auto& o = *static_cast<std::optional<OraclePmt>*>(data);
        o.emplace();
        o->programNumber = pmt->i_program_number;
        o->pcrPid = pmt->i_pcr_pid;
        o->descriptors = detail::descriptors(pmt->p_first_descriptor);
        for (auto* es = pmt->p_first_es; es; es = es->p_next)
          o->streams.push_back({es->i_type, es->i_pid, detail::descriptors(es->p_first_descriptor)});
        dvbpsi_pmt_delete(pmt);
      },
      &out);
  detail::push(h, packets);
  dvbpsi_pmt_detach(h);
  dvbpsi_delete(h);
  return out;
}

inline std::optional<OracleSdt> oracleSdt(const std::vector<std::uint8_t>& packets) {
  struct Ctx {
    std::optional<OracleSdt> out;
  } ctx;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(
      h,
      [](dvbpsi_t* handle, std::uint8_t tableId, std::uint16_t extension, void* data) {
        // Other subtables on the PID, such as BATs, get no decoder.
        if (tableId != 0x42) return;
        dvbpsi_sdt_attach(
            handle, tableId, extension,
            [](void* d, dvbpsi_sdt_t* sdt) {
              auto& o = static_cast<Ctx*>(d)->out;
              o.emplace();
              o->onid = sdt->i_network_id;
              for (auto* s = sdt->p_first_service; s; s = s->p_next) {
                OracleService svc;
                svc.id = s->i_service_id;
                svc.runningStatus = s->i_running_status;
                svc.freeCa = s->b_free_ca;
                for (auto* dr = s->p_first_descriptor; dr; dr = dr->p_next) {
                  // Only service descriptors count; a later one overwrites an earlier one, so the
                  // last wins, as the decoder under test is expected to do.
                  if (dr->i_tag != 0x48) continue;
                  // A descriptor libdvbpsi cannot decode leaves the fields as they were.
                  if (dvbpsi_service_dr_t* sd = dvbpsi_DecodeServiceDr(dr)) {
                    svc.serviceType = sd->i_service_type;
                    svc.provider.assign(reinterpret_cast<const char*>(sd->i_service_provider_name),
                                        sd->i_service_provider_name_length);
                    svc.name.assign(reinterpret_cast<const char*>(sd->i_service_name), sd->i_service_name_length);
                  }
                }
                o->services.push_back(std::move(svc));
              }
              dvbpsi_sdt_delete(sdt);
            },
            data);
      },
      &ctx);
  detail::push(h, packets);
  dvbpsi_DetachDemux(h);
  dvbpsi_delete(h);
  return ctx.out;
}

}  // namespace psi_test
