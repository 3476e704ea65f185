#pragma once
// Test side of chassis-sim: starts the real binary on a free port and talks raw link frames to
// it over TCP, built with the frame layout and MD2 of the frame library.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame/link_frame.h"

namespace orv::sim::test {

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// The chassis-sim process, listening on 127.0.0.1 with a port of its own choice.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& firstLine() const { return firstLine_; }
  std::string errorOutput() const;
  // SIGTERM, then waits; the exit status (or -1 when it did not end normally).
  int stop();

  // Runs chassis-sim with the arguments until it exits (for the refusal cases); returns the
  // exit status and its standard error.
  static int runToExit(const std::vector<std::string>& args, std::string& errorText);

 private:
  int pid_ = -1;
  int stdoutFd_ = -1;
  std::uint16_t port_ = 0;
  std::string firstLine_;
  std::filesystem::path errorFile_;
  TempDir dir_;
};

struct Frame {
  LinkHeader header;
  Bytes payload;
  std::uint8_t result() const { return header.subCode; }
};

class SimClient {
 public:
  SimClient() = default;
  explicit SimClient(std::uint16_t port) { connect(port); }
  ~SimClient();
  SimClient(const SimClient&) = delete;
  SimClient& operator=(const SimClient&) = delete;

  bool connect(std::uint16_t port);
  bool connected() const { return fd_ >= 0; }
  void close();

  bool sendRaw(ByteView bytes);
  bool send(std::uint8_t command, std::uint8_t subCode, ByteView payload = {}, std::uint32_t tag = kMuxdeskTag);
  // One whole frame, read by its length field; nullopt when it does not arrive in time or the
  // connection closes first. The sizes of the pieces recv() returned are kept in pieces().
  std::optional<Frame> receive(int timeoutMs = 5000);
  std::optional<Frame> exchange(std::uint8_t command, std::uint8_t subCode, ByteView payload = {},
                                std::uint32_t tag = kMuxdeskTag, int timeoutMs = 5000);
  // Every byte that arrives until nothing more comes for quietMs.
  Bytes drain(int quietMs);
  // True when the server closes the connection within timeoutMs (bytes before the close are
  // dropped).
  bool closedByPeer(int timeoutMs);
  const std::vector<std::size_t>& pieces() const { return pieces_; }

  // GETINFO then TRY; the result of the TRY (or -1 when a reply is missing).
  int login(const std::string& user = "operator", const std::string& password = "orv");
  std::optional<Frame> moduleCommand(std::uint8_t subCode, const ModuleCommand& command);

 private:
  bool readExact(std::uint8_t* buffer, std::size_t count, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::vector<std::size_t> pieces_;
};

// The 48-byte login block: user name zero-padded to 32 bytes, MD2(password + challenge).
Bytes loginBlock(const std::string& user, const std::string& password, ByteView challenge);

// Module commands of the remultiplexer.
ModuleCommand registerRead(std::uint8_t unit, std::uint16_t address, std::uint8_t count);
ModuleCommand registerWrite(std::uint8_t unit, std::uint16_t address, Bytes bytes);
ModuleCommand memoryRead(std::uint8_t unit, unsigned bank, std::uint32_t offset, std::uint8_t count);

}  // namespace orv::sim::test
