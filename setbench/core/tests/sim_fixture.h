/*
 * Test helpers that run the chassis simulator inside the test process and drive a Setbench session
 * against it. InProcessSim parses a chassis config, builds the model and starts a server on a free
 * loopback port on its own thread. It exposes the model's devices, boards and logs, taking the
 * chassis mutex where it reads or changes shared state. chassisWith produces patched configs for
 * it. Bench connects to that port, opens a session, identifies the module, reads its settings into
 * a SettingsSession that reports to a RecordingView, and releases the bus, so it must be built
 * after the InProcessSim whose port it takes.
 */
#pragma once
// chassis-sim in the test's own process: the Setbench chassis (or a variant of it) served on a
// free loopback port, with the model at hand for the oracle (the applied log, the images, the
// bus owners).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <thread>

#include "frame/device_link.h"
#include "frame/report.h"
#include "frame/session.h"
#include "setbench/core/identify.h"
#include "setbench/core/settings.h"
#include "sim/chassis/bus_device.h"
#include "sim/chassis/chassis.h"
#include "sim/chassis/server.h"
#include "sim/chassis/setbench_units.h"

namespace orv::setbench::test {

class InProcessSim {
 public:
  // If the config fails to parse, the test is marked failed and construction stops early. chassis_
  // and server_ then stay empty and no thread starts, so the accessors must not be used; the
  // destructor still works because it checks both.
  explicit InProcessSim(const std::string& json = std::string(sim::setbenchChassisJson()), sim::FaultPlan faults = {}) {
    std::string error;
    auto config = sim::parseChassisConfig(json, error);
    EXPECT_TRUE(config) << error;
    if (!config) return;
    chassis_ = sim::Chassis::build(*config, nullptr, error);
    sim::ServerOptions options;
    // Port 0 lets the OS choose a free port; the real one is read back from address() after
    // listen.
    options.port = 0;
    options.faults = std::move(faults);
    server_ = std::make_unique<sim::Server>(*chassis_, options, trace_);
    EXPECT_TRUE(server_->listen(error)) << error;
    const std::string address = server_->address();
    // The port is whatever follows the last colon, so an address ending in ":50123" gives 50123.
    port_ = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    // The server thread captures this, so the destructor's join must finish before the members go
    // away.
    thread_ = std::thread([this] { server_->run(); });
  }
  ~InProcessSim() {
    // stop() comes first so run() returns; joining without it would block.
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  sim::Chassis& chassis() { return *chassis_; }
  sim::BusDevice* device(std::uint8_t slot) { return chassis_->deviceFor(slot); }
  // These accessors chain unchecked results, so the slot must hold a Setbench board with a channel
  // processor.
  sim::SetbenchBoard* board(std::uint8_t slot) { return device(slot)->setbenchBoard(); }
  sim::ChannelProcessorUnit* cp(std::uint8_t slot) { return board(slot)->channelProcessor(); }
  std::vector<sim::AppliedEvent> events(std::uint8_t slot) { return board(slot)->log().events(); }
  // Read under the chassis mutex because the server thread works on the same model.
  int busOwner(std::uint8_t slot) {
    std::lock_guard lock(chassis_->mutex());
    return device(slot)->busOwner;
  }
  void addFault(std::uint8_t slot, sim::UnitOpFault f) {
    std::lock_guard lock(chassis_->mutex());
    // Op counts are cleared together with adding the fault, under one lock, so later counts start
    // from the moment the fault is armed.
    cp(slot)->opCounts().clear();
    cp(slot)->addFault(f);
  }

 private:
  sim::TraceLog trace_;
  std::unique_ptr<sim::Chassis> chassis_;
  std::unique_ptr<sim::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

// A Setbench chassis with one module's "setbench" key (or other keys) changed.
inline std::string chassisWith(int slot, const nlohmann::json& setbenchPatch, const nlohmann::json& modulePatch = {}) {
  auto doc = nlohmann::json::parse(sim::setbenchChassisJson());
  for (auto& m : doc["modules"])
    if (m["slot"] == slot) {
      if (!setbenchPatch.is_null()) m["setbench"].merge_patch(setbenchPatch);
      if (!modulePatch.is_null()) m.merge_patch(modulePatch);
    }
  return doc.dump();
}

// A test SettingsView: confirm returns answer, and each report, status and showSettings call is
// recorded for assertions.
struct RecordingView : SettingsView {
  bool answer = true;
  std::vector<std::tuple<int, std::string, std::string>> reports;
  std::vector<std::string> statuses;
  int shown = 0;
  bool confirm(const std::string&, const std::string&) override { return answer; }
  void report(int kind, const std::string& caption, const std::string& text) override {
    reports.emplace_back(kind, caption, text);
  }
  void status(const std::string& text) override { statuses.push_back(text); }
  void showSettings() override { ++shown; }
};

// A connected, identified Setbench on one slot of the simulator.
struct Bench {
  DeviceLink link{LinkVariant::Setbench};
  EventLog log;
  MessageCatalogue catalogue{Program::Setbench, UiLanguage::English};
  Reporter reporter{log, catalogue};
  Session session{link, reporter};
  ModuleAccess access{link};
  Identification id;
  RecordingView view;
  std::unique_ptr<SettingsSession> settings;
  // Set to the session's nonzero status when opening fails, otherwise to identifyModule's result.
  int identifyResult = -100;
  bool busTaken = false;

  Bench(std::uint16_t port, int slot) {
    // Short poll and pause times keep tests quick against the local simulator.
    access.timing().statusPollMs = 20;
    access.timing().operationPollMs = 20;
    access.timing().busyPauseMs = 10;
    access.timing().memoryBusyPauseMs = 10;
    SessionParameters p{"127.0.0.1", std::to_string(port), std::to_string(slot), "operator", "orv"};
    auto r = session.openSetbench(p, busTaken);
    // On a failed open, settings stays null and the bus is not released, so tests check
    // identifyResult first.
    if (r.status != 0) {
      identifyResult = r.status;
      return;
    }
    access.markBusTaken(busTaken);
    identifyResult = identifyModule(access, r.moduleInfo, id);
    settings = std::make_unique<SettingsSession>(access, id, view,
                                                 SettingsTiming{.afterWriteMs = 10, .verifyPauseMs = 10,
                                                                .partnerPauseMs = 10, .doneClearMs = 10});
    // Settings are read only after a successful identification, but the bus is released either
    // way.
    if (identifyResult == 0) settings->readSettings();
    access.releaseBus();
  }
};

}  // namespace orv::setbench::test
