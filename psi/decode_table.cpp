/*
 * Decodes captured PAT, SDT and PMT sections of one input into PsiState and the input's channel
 * model. decodeTable reads packets through the packet port, checks continuity, assembles and
 * checks the section, then hands it to decodePat, decodeSdt or decodePmt. On any failure the
 * captured bytes are kept as the damaged table. Channel-model saves are batched: save() only marks
 * an input as pending, and flushSave() writes it when another input is marked or when decodeTable
 * returns. decodePmt builds on earlier results: the pin's SDT services, its sdtLess and
 * multiSectionSdt flags, and the per-program lists it appends to in PMT order.
 */
#include "psi/decode_table.h"

#include <algorithm>
#include <cstring>

#include "psi/classify.h"
#include "psi/dvb_text.h"
#include "psi/hex4.h"

namespace orv::psi {
namespace {

// The PAT entries of the NIT (0x0010) and of the TSDT-style network PID 0x001F are no programs.
constexpr std::uint16_t kNitPid = 0x0010;
constexpr std::uint16_t kNetworkPid1F = 0x001F;

constexpr std::uint8_t kPatTableId = 0x00;
constexpr std::uint8_t kPmtTableId = 0x02;
constexpr std::uint8_t kSdtActualTableId = 0x42;

// The table_id the assembler must find for each kind. SDT accepts only 0x42. The final return runs
// only for a value outside the enum.
std::uint8_t tableIdOf(TableKind kind) {
  switch (kind) {
    case TableKind::PAT: return kPatTableId;
    case TableKind::SDT: return kSdtActualTableId;
    case TableKind::PMT: return kPmtTableId;
  }
  return kPatTableId;
}

// The same four stream types that streamClassOf counts as video. It is used for the CA check,
// which looks at stream_type even when a user-defined class has turned the stream into User.
bool isVideoStreamType(std::uint8_t t) { return t == 0x01 || t == 0x02 || t == 0x1B || t == 0x11; }

// The variant must hold the pointer type of the kind and the pointer must be non-null. This lets
// decodeTable dereference it without further checks.
bool tableMatches(TableKind kind, const TableRef& table) {
  switch (kind) {
    case TableKind::PAT: return std::holds_alternative<PAT_T*>(table) && std::get<PAT_T*>(table);
    case TableKind::SDT: return std::holds_alternative<SDT_T*>(table) && std::get<SDT_T*>(table);
    case TableKind::PMT: return std::holds_alternative<PMT_T*>(table) && std::get<PMT_T*>(table);
  }
  return false;
}

// Converts to Windows text first, then cuts to kMaxNameBytes bytes of the converted result.
std::string nameField(ByteView raw) {
  std::string s = dvbTextToWindows(raw);
  if (s.size() > kMaxNameBytes) s.resize(kMaxNameBytes);
  return s;
}

template <typename T>
T& slot(std::vector<T>& v, std::size_t index) {
  if (v.size() <= index) v.resize(index + 1);
  return v[index];
}

}  // namespace

const char* tableKindName(TableKind kind) {
  switch (kind) {
    case TableKind::PAT: return "PAT";
    case TableKind::SDT: return "SDT";
    case TableKind::PMT: return "PMT";
  }
  return "";
}

// The status register is ignored. Only whole packets in the buffer count, capped at 0x7FFF, so a
// trailing partial packet is never read.
int BufferPacketSource::packetCount(std::uint8_t /*statusRegister*/) {
  return static_cast<int>(std::min<std::size_t>(packets_.size() / kPacketSize, 0x7FFF));
}

std::uint32_t BufferPacketSource::readPacket(int index, std::span<std::uint8_t, kPacketSize> out) {
  const std::size_t at = static_cast<std::size_t>(index) * kPacketSize;
  // A negative index, or one whose packet would run past the buffer end, gives kCommandFailed
  // without copying.
  if (index < 0 || at + kPacketSize > packets_.size()) return result::kCommandFailed;
  std::memcpy(out.data(), packets_.data() + at, kPacketSize);
  return result::kOk;
}

TableDecoder::TableDecoder(PsiState& state, DecoderPorts ports)
    : state_(state), ports_(std::move(ports)) {}

void TableDecoder::clearDamagedTable() {
  damaged_.fill(0);
  damagedLength_ = 0;
}

void TableDecoder::fail(DecodeResult& r) {
  r.table = std::monostate{};
  // r.length is 0 when no packet was read, so damagedLength_ is then 0. Otherwise as many captured
  // bytes as fit are kept for inspection.
  damagedLength_ = std::min(r.length, damaged_.size());
  std::memcpy(damaged_.data(), r.packets.data(), damagedLength_);
}

std::string TableDecoder::message(int id) const {
  // Without a messageText port, only kMsgProgramNotActive has a text (kProgramNotActiveRu). Every
  // other id gives an empty string.
  if (ports_.messageText) return ports_.messageText(id);
  return id == kMsgProgramNotActive ? std::string(kProgramNotActiveRu) : std::string();
}

void TableDecoder::save(ASI_PIN& pin) {
  // Only one input can be pending at a time. Marking a different input first writes the earlier
  // one, so no save is skipped. Repeated marks of the same input cost nothing until the flush.
  if (savePending_ && savePending_ != &pin) flushSave();
  savePending_ = &pin;
}

void TableDecoder::flushSave() {
  ASI_PIN* pin = savePending_;
  // The pending pointer is cleared before saving, so a failed save is not retried. It is only
  // logged, and only when a log port is set.
  savePending_ = nullptr;
  if (pin && !pin->channelModel.save() && ports_.log)
    ports_.log("\r\n!!!Файл не записан: " + pin->channelModel.path().string());
}

DecodeResult TableDecoder::decodeTable(TableKind kind, std::uint8_t statusRegister, int input,
                                       TableRef table, std::uint8_t sectionNumber) {
  DecodeResult r;
  r.tableName = tableKindName(kind);
  // Runs flushSave on every return path, early errors included, so pending saves are written at
  // most once per call.
  struct SaveOnReturn {
    TableDecoder& decoder;
    ~SaveOnReturn() { decoder.flushSave(); }
  } saveOnReturn{*this};
  // kBadCall leaves damaged_ untouched, because fail() is not called.
  if (input < 0 || input >= kMaxInputs || !tableMatches(kind, table) || ports_.packets == nullptr) {
    r.code = result::kBadCall;
    return r;
  }

  // Packet reading with the continuity check after every packet but the first.
  const int n = ports_.packets->packetCount(statusRegister);
  if (n <= 0) {
    r.code = result::kBadSectionLength;  // nothing captured that could hold a section
    fail(r);
    return r;
  }
  for (int i = 0; i < n; ++i) {
    // The packet buffer holds kMaxPackets packets. A capture announcing more stops there, and the
    // packets read so far go to the damaged table.
    if (i == kMaxPackets) {
      r.code = result::kTooManyPackets;
      break;
    }
    std::span<std::uint8_t, kPacketSize> packet(r.packets.data() + i * kPacketSize, kPacketSize);
    std::uint32_t status = ports_.packets->readPacket(i, packet);
    if (status != result::kOk) {
      r.code = status;
      break;
    }
    // packetCount and length are set before the continuity check, so a packet that breaks
    // continuity is still part of the damaged copy.
    r.packetCount = i + 1;
    r.length = static_cast<std::size_t>(r.packetCount) * kPacketSize;
    // Byte 3 of a transport packet carries the continuity_counter. Each packet is compared with
    // the one before it.
    if (i >= 1 && !continuityOk(r.packets[(i - 1) * kPacketSize + 3], packet[3])) {
      r.code = result::kContinuityError;
      break;
    }
  }
  if (r.code != result::kOk) {
    fail(r);
    return r;
  }

  // For a PMT the assembler also matches program_number against the number the caller expects. The
  // other kinds match only table_id and section number.
  SectionTarget target{tableIdOf(kind), sectionNumber, std::nullopt};
  if (kind == TableKind::PMT) target.program_number = std::get<PMT_T*>(table)->expectedProgramNumber;
  assembleSection(std::span<std::uint8_t>(r.packets.data(), r.length), r.packetCount, assembled_, target);
  ByteView section;
  r.code = checkSection(kind, assembled_, &section);
  // The decoders run only on a section that checkSection accepted. Their own error codes also end
  // in fail().
  if (r.code == result::kOk) {
    ASI_PIN& pin = state_.pins[static_cast<std::size_t>(input)];
    switch (kind) {
      case TableKind::PAT: r.code = decodePat(section, pin, *std::get<PAT_T*>(table)); break;
      case TableKind::SDT: r.code = decodeSdt(section, pin, *std::get<SDT_T*>(table)); break;
      case TableKind::PMT: r.code = decodePmt(section, input, pin, *std::get<PMT_T*>(table)); break;
    }
  }
  if (r.code != result::kOk) {
    fail(r);
    return r;
  }
  // On success the caller gets back the same pointer it passed in, now filled.
  r.table = table;
  return r;
}

std::uint32_t TableDecoder::decodePat(ByteView section, ASI_PIN& pin, PAT_T& pat) {
  parsePat(section, pat);
  // A PAT section of at most 1024 bytes holds at most 253 entries, so the program list needs no
  // limit of its own.
  for (const PatEntry& e : pat.entries) {
    // Only program 0 on PID 0x0010 or 0x001F is skipped; program 0 on any other PID is still
    // listed. For example, entries {0→0x0010, 1→0x0100} add only hex4(1).
    if (e.program_number == 0 && (e.PID == kNitPid || e.PID == kNetworkPid1F)) continue;
    pin.programList.push_back(hex4(e.program_number));
    ++pin.programListCount;
  }
  return result::kOk;
}

std::uint32_t TableDecoder::decodeSdt(ByteView section, ASI_PIN& pin, SDT_T& sdt) {
  SdtSection parsed;
  std::uint32_t code = parseSdt(section, parsed);
  // A failed parse returns before the SDT header or any service is touched.
  if (code != result::kOk) return code;
  sdt = parsed.header;
  for (const SdtService& s : parsed.services) {
    auto rec = std::make_shared<SERVICE_T>();
    rec->free_CA = s.free_CA_mode;
    // running_status decides activity. A service without a service descriptor keeps an empty
    // class, provider and name.
    rec->active = runningStatusIsActive(s.running_status) ? 1 : 0;
    rec->service_id = s.service_id;
    if (s.hasServiceDescriptor) {
      rec->serviceClass = std::string(serviceClassOf(s.service_type));
      rec->providerName = nameField(s.providerName);
      rec->serviceName = nameField(s.serviceName);
    }
    // This check comes after the descriptor fields are filled, so a service named kOtaServiceName
    // gets the OTA class whatever its service_type. Without a descriptor the name is empty and
    // this never matches.
    if (rec->serviceName == kOtaServiceName) rec->serviceClass = std::string(service_class::kOtaStream);
    pin.services.push_back(rec);
    // The same record is shared by the input's list, in SDT order, and the module-wide list, where
    // it goes to the front.
    state_.allServices.push_front(rec);
  }
  return result::kOk;
}

std::uint32_t TableDecoder::decodePmt(ByteView section, int input, ASI_PIN& pin, PMT_T& pmt) {
  namespace sc = service_class;
  parsePmtHeader(section, pmt);
  pmt.text.clear();
  // The section is named after the program number the caller expects. The PMT's own program_number
  // only goes into PMT_PROGNUM and CORRECTNUM.
  const std::string S = hex4(pmt.expectedProgramNumber);
  const bool sdtLess = pin.sdtLess;
  IniFile& ini = pin.channelModel.ini();

  // Program record and service lookup.
  std::string currentClass, provider, name, status;
  const SERVICE_T* service = nullptr;
  bool unnamed = false;
  if (sdtLess) {
    provider = kUnknownProvider;
    // Without an SDT, names are numbered from the programs recorded so far. After two recorded
    // programs the next one is kChannelNamePrefix + "3".
    name = std::string(kChannelNamePrefix) + std::to_string(pin.scrambledFlags.size() + 1);
  } else {
    auto it = std::find_if(pin.services.begin(), pin.services.end(), [&](const auto& s) {
      return s->service_id == pmt.expectedProgramNumber;
    });
    if (it != pin.services.end()) {
      service = it->get();
      currentClass = service->serviceClass;
      provider = service->providerName;
      name = service->serviceName;
      if (!service->active) status = message(kMsgProgramNotActive);
    } else if (pin.multiSectionSdt) {
      provider = kUnknownProvider;
      // When a multi-section SDT has not yet delivered this service, the name is numbered by PMT
      // sequence instead. pmtSequence 4 gives prefix + "5".
      name = std::string(kChannelNamePrefix) + std::to_string(pmt.pmtSequence + 1);
      unnamed = true;
    } else {
      // A program missing from a single-section SDT is refused before anything is written to the
      // channel model.
      return result::kServiceNotInSdt;
    }
  }

  // A refused program leaves no section behind, whatever step refused it, so that the program
  // sections keep matching the PMT sequence numbers (and the rate and scrambled-flag lists).
  auto dropProgram = [&] {
    if (ini.eraseSection(S)) save(pin);
  };

  PmtSection parsed;
  if (parsePmt(section, parsed) != result::kOk) {
    dropProgram();
    return result::kBadDescriptor;
  }
  pmt.programDescriptorCount = parsed.header.programDescriptorCount;
  pmt.streamCount = parsed.header.streamCount;
  pmt.streams = parsed.header.streams;
  if (parsed.streams.empty()) {
    dropProgram();
    // A PMT without supported streams still counts in programListCount, but gets no section, rate
    // or flag entry.
    ++pin.programListCount;
    return result::kNoSupportedStreams;
  }

  // A section of the same name from an earlier scan is replaced, not merged into.
  ini.eraseSection(S);
  ini.writeString(S, key::kPatProgNum, S);
  ini.writeHex4(S, key::kPmtProgNum, pmt.program_number);
  // CORRECTNUM is true when the PMT's program_number equals the one the caller expected.
  ini.writeBool(S, key::kCorrectNum, pmt.program_number == pmt.expectedProgramNumber);
  ini.writeHex4(S, key::kPcrPid, pmt.PCR_PID);
  ini.writeString(S, key::kProvider, provider);
  ini.writeString(S, key::kProgramName, name);
  save(pin);

  bool caPresent = parsed.caDescriptorInProgram;
  // a, p and u count audio, PES and user streams; c, t and s count AC-3, teletext and subtitle
  // entries. Each counter is the 1-based n of the keys written for its kind.
  int a = 0, p = 0, u = 0, c = 0, t = 0, s = 0;
  bool hasVideo = false, hasUser = false;
  std::uint16_t videoPid = kNullPid;
  std::uint8_t lastVideoType = 0;
  std::vector<std::uint16_t> audioPids, pesPids;
  using key::numbered;

  for (const PmtStream& es : parsed.streams) {
    const std::uint16_t pid = es.elementary_PID;
    StreamClass cls = streamClassOf(es.stream_type);
    // Beyond types 0x80 and up, a service that the SDT classes as user-defined turns all its
    // streams into User, video and audio included. This does not apply without an SDT.
    if (es.stream_type >= 0x80 || (!sdtLess && currentClass == sc::kUserDefined))
      cls = StreamClass::User;
    switch (cls) {
      case StreamClass::Video:
        ini.writeHex4(S, key::kVideoPid, pid);
        hasVideo = true;
        // With several video streams, later ones overwrite VIDEO_PID, and the last stream's type
        // decides the program type.
        videoPid = pid;
        lastVideoType = es.stream_type;
        save(pin);
        break;
      case StreamClass::Audio: {
        ++a;
        ini.writeBool(S, numbered(key::kAudioPidS, a), true);
        std::string language;
        auto d = std::find_if(es.descriptors.begin(), es.descriptors.end(),
                              [](const Descriptor& x) { return x.tag == kTagIso639Language; });
        if (d != es.descriptors.end()) language = languageCode(*d);
        // For example, PID 0x0101 with the language code rus gives hex4(0x0101) + ";rus". Without
        // a language descriptor the suffix is ";no".
        ini.writeString(S, numbered(key::kAudioPid, a), hex4(pid) + ";" + (language.empty() ? "no" : language));
        audioPids.push_back(pid);
        save(pin);
        break;
      }
      case StreamClass::Pes:
        ++p;
        ini.writeBool(S, numbered(key::kPesPidS, p), true);
        ini.writeHex4(S, numbered(key::kPesPid, p), pid);
        pesPids.push_back(pid);
        save(pin);
        // The AC-3, teletext and subtitle entries belong to the PES streams but carry no PID.
        for (const Descriptor& d : es.descriptors) {
          std::string_view codeKey, idKey;
          int* counter = nullptr;
          if (d.tag == kTagIso639Language) {
            counter = &c, codeKey = key::kAdCodePage, idKey = key::kAdeIdS;
          } else if (d.tag == kTagTeletext) {
            counter = &t, codeKey = key::kTxCodePage, idKey = key::kTxtIdS;
          } else if (d.tag == kTagSubtitling) {
            counter = &s, codeKey = key::kSbCodePage, idKey = key::kSbtitIdS;
          } else {
            continue;
          }
          // The three kinds count separately. A PES stream with teletext and subtitles adds the
          // next TXT entry and the next SBTIT entry.
          ++*counter;
          // An empty descriptor has no code; one of one or two bytes has none either.
          if (std::string code = languageCode(d); !code.empty())
            ini.writeString(S, numbered(codeKey, *counter), code);
          // _ID_S_ is written even when there is no code, so readers see an entry whose CODE_PAGE_
          // key is absent.
          ini.writeBool(S, numbered(idKey, *counter), true);
          save(pin);
        }
        break;
      case StreamClass::User: {
        // Only a stream that announces itself with a 0x4A descriptor moves the counter on; the
        // next user-defined stream otherwise takes the same number.
        const int k = u + 1;
        // Two user streams without 0x4A both write USER_PID_1, so the second one wins, and
        // COUNT_USER stays 0.
        ini.writeHex4(S, numbered(key::kUserPid, k), pid);
        ini.writeBool(S, numbered(key::kUserPidS, k), true);
        hasUser = true;
        if (std::any_of(es.descriptors.begin(), es.descriptors.end(),
                        [](const Descriptor& x) { return x.tag == kTagUserStream; }))
          ++u;
        save(pin);
        break;
      }
      case StreamClass::None:
        break;
    }
    // CA counts only when it is in the program loop or on a video stream type. CA descriptors on
    // other streams are ignored.
    if (isVideoStreamType(es.stream_type) &&
        std::any_of(es.descriptors.begin(), es.descriptors.end(),
                    [](const Descriptor& x) { return x.tag == kTagCa; }))
      caPresent = true;
  }

  // Program type.
  std::string type;
  std::uint16_t otaPid = kNullPid;
  bool ota = false;
  if (hasVideo) {
    // The last video type picks the type. 0x11 means NVOD only when an SDT exists, and an SDT
    // class of NVOD, user-defined or data broadcast then overrides the choice.
    if (lastVideoType == 0x01 || lastVideoType == 0x02) type = sc::kVideo;
    else if (lastVideoType == 0x1B) type = sc::kVideoAvc;
    else if (lastVideoType == 0x11) type = sdtLess ? sc::kVideoAvc : sc::kVideoAvcNvod;
    if (!sdtLess && (currentClass == sc::kVideoNvod || currentClass == sc::kUserDefined ||
                     currentClass == sc::kDataBroadcast))
      type = currentClass;
  } else if (sdtLess) {
    // Without an SDT or video, audio gives radio and any user stream gives user-defined instead.
    // With neither, no TypeOrv is written.
    if (a > 0) type = sc::kRadio;
    if (hasUser) type = sc::kUserDefined;
  } else if (currentClass == sc::kRadio || currentClass == sc::kUserDefined ||
             currentClass == sc::kDataBroadcast) {
    type = currentClass;
  } else if (currentClass == sc::kOtaStream) {
    type = currentClass;
    ota = true;
    // The check above ensures the stream list is not empty. OTA_PID is the last elementary
    // stream's PID, whatever its class.
    otaPid = parsed.streams.back().elementary_PID;
  }
  if (!type.empty()) ini.writeString(S, key::kTypeOrv, type);
  if (ota) ini.writeHex4(S, key::kOtaPid, otaPid);

  // The counts match the keys written above. For example, a = 2 means AUDIO_PID_1 and AUDIO_PID_2
  // exist.
  ini.writeInteger(S, key::kCountAudi, a);
  ini.writeInteger(S, key::kCountUser, u);
  ini.writeInteger(S, key::kCountPes, p);
  ini.writeInteger(S, key::kCountAde, c);
  ini.writeInteger(S, key::kCountSbtl, s);
  ini.writeInteger(S, key::kCountTxt, t);
  save(pin);

  // Rate of the program on the module.
  RateRequest request;
  request.pcrPid = pmt.PCR_PID;
  request.videoPid = hasVideo ? videoPid : kNullPid;
  request.otaPid = otaPid;
  request.audioPids = std::move(audioPids);
  request.pesPids = std::move(pesPids);
  request.input = input;
  // Without a rate port, the measurement counts as failed and the program is dropped.
  std::string rate = ports_.measureProgramRate ? ports_.measureProgramRate(request) : std::string(kRateError);
  if (rate == kRateError) {
    dropProgram();
    // The status, PCR note and lists are filled only after this point, so a refused program adds
    // none of them.
    return result::kRateMeasurementFailed;
  }

  const std::size_t seq = pmt.pmtSequence;
  // Indexed by PMT sequence. slot fills the entries of sequence numbers not yet written with empty
  // strings.
  slot(pin.statusTexts, seq) = status;
  // A null PCR PID earns the note, except for an OTA program.
  slot(pin.pcrNotes, seq) =
      (pmt.PCR_PID == kNullPid && currentClass != sc::kOtaStream) ? std::string(kNullPcrNote) : std::string();

  pin.rates.push_back(rate);
  const std::string listName = "PMT_" + hex4Digits(pmt.expectedProgramNumber);
  // A repeated PMT of the same program replaces its list-box line and moves it to the end.
  if (auto it = std::find(pin.tableList.begin(), pin.tableList.end(), listName); it != pin.tableList.end())
    pin.tableList.erase(it);
  pin.tableList.push_back(listName + "  " + rate + " MBit");
  // Without a matched SDT service, the CA descriptors alone decide. With one, free_CA_mode must
  // also be set. For example, free_CA 1 with no CA descriptor gives "False".
  const bool scrambled = (sdtLess || unnamed || service == nullptr) ? caPresent
                                                                    : (service->free_CA != 0 && caPresent);
  pin.scrambledFlags.push_back(scrambled ? "True" : "False");
  // Each recorded PMT adds one more to the count the PAT already raised.
  ++pin.programListCount;
  return result::kOk;
}

}  // namespace orv::psi
