#include "sim_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "frame/md2.h"

namespace orv::sim::test {

namespace {

// ORV_BIN_DIR is a string macro joined to the literal at compile time.
const char* simPath() { return ORV_BIN_DIR "/chassis-sim"; }

// Returns the child's pid to the parent, or -1 if fork fails. dup2 copies do not keep O_CLOEXEC,
// so stdout and stderr survive execv while the pipe's own descriptors close. _exit(127) ends a
// child whose exec failed without running the parent's exit handlers.
int spawn(const std::vector<std::string>& args, int stdoutFd, const std::filesystem::path& errorFile) {
  // Everything the child needs is made before the fork: after it, only system calls.
  std::vector<std::string> all{simPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string errorPath = errorFile.string();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err >= 0) ::dup2(err, 2);
  if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Retries waitpid on EINTR. It returns the exit code, or -1 when the child died by a signal or
// waitpid failed; a child ended by SIGTERM's default action therefore gives -1.
int waitExit(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A missing or unreadable file yields an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "chassis-sim-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place. On failure path_ stays empty, and the destructor then
  // removes nothing.
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& text) const {
  const auto p = path_ / name;
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// If pipe2 fails, the constructor returns before spawning, so no child is started. Port 0 lets the
// system pick a free port, which is read back from stdout.
SimProcess::SimProcess(std::vector<std::string> args) {
  errorFile_ = dir_.path() / "stderr.txt";
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
  pid_ = spawn(args, out[1], errorFile_);
  ::close(out[1]);
  stdoutFd_ = out[0];
  // The first line names the port.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char c = 0;
  // Reads one byte at a time, polling every 100 ms, until a newline arrives, end-of-file or an
  // error occurs, or 20 seconds pass.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{stdoutFd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (::read(stdoutFd_, &c, 1) != 1) break;
    if (c == '\n') break;
    firstLine_.push_back(c);
  }
  const std::string prefix = "listening on 127.0.0.1:";
  if (c == '\n' && firstLine_.rfind(prefix, 0) == 0) port_ = static_cast<std::uint16_t>(std::atoi(firstLine_.c_str() + prefix.size()));
}

SimProcess::~SimProcess() {
  stop();
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

// Setting pid_ to -1 makes later calls, including the one in the destructor, return -1 without
// signalling again.
int SimProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const int status = waitExit(pid_);
  pid_ = -1;
  port_ = 0;
  return status;
}

std::string SimProcess::errorOutput() const { return readFile(errorFile_); }

// Runs the binary with only the given arguments (no --listen is added) and waits for it to exit.
// stdout goes to /dev/null and stderr is returned in errorText.
int SimProcess::runToExit(const std::vector<std::string>& args, std::string& errorText) {
  TempDir dir;
  const auto errorFile = dir.path() / "stderr.txt";
  const int devnull = ::open("/dev/null", O_WRONLY);
  const int pid = spawn(args, devnull, errorFile);
  if (devnull >= 0) ::close(devnull);
  const int status = waitExit(pid);
  errorText = readFile(errorFile);
  return status;
}

SimClient::~SimClient() { close(); }

// Any earlier socket is closed first. TCP_NODELAY sends small writes, such as the single bytes of
// the trickle test, at once instead of coalescing them.
bool SimClient::connect(std::uint16_t port) {
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close();
    return false;
  }
  const int yes = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return true;
}

void SimClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SimClient::sendRaw(ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Partial sends are continued until the whole buffer is out. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool SimClient::send(std::uint8_t command, std::uint8_t subCode, ByteView payload, std::uint32_t tag) {
  LinkHeader h;
  h.command = command;
  h.subCode = subCode;
  h.length = static_cast<std::int16_t>(payload.size());
  h.tag = tag;
  return sendRaw(buildFrame(h, payload));
}

// All polls share the caller's deadline, not a fresh timeout each. It returns false on timeout,
// poll error, end-of-file or recv error.
bool SimClient::readExact(std::uint8_t* buffer, std::size_t count, std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd_, buffer + done, count - done, 0);
    if (n <= 0) return false;
    pieces_.push_back(static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The header and payload reads share one deadline, so timeoutMs bounds the whole frame. A negative
// length field yields no frame.
std::optional<Frame> SimClient::receive(int timeoutMs) {
  pieces_.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint8_t head[kLinkHeaderSize];
  if (!readExact(head, sizeof head, deadline)) return std::nullopt;
  Frame f;
  f.header = *parseHeader(ByteView(head, sizeof head));
  if (f.header.length < 0) return std::nullopt;
  f.payload.resize(static_cast<std::size_t>(f.header.length));
  if (!f.payload.empty() && !readExact(f.payload.data(), f.payload.size(), deadline)) return std::nullopt;
  return f;
}

std::optional<Frame> SimClient::exchange(std::uint8_t command, std::uint8_t subCode, ByteView payload,
                                         std::uint32_t tag, int timeoutMs) {
  if (!send(command, subCode, payload, tag)) return std::nullopt;
  return receive(timeoutMs);
}

// Collects everything until nothing arrives for quietMs, or until the peer closes or fails.
Bytes SimClient::drain(int quietMs) {
  Bytes out;
  pieces_.clear();
  std::uint8_t buffer[65536];
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0) break;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    pieces_.push_back(static_cast<std::size_t>(n));
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// Received data is discarded while waiting. An orderly close or a reset counts as closed, and a
// timeout does not.
bool SimClient::closedByPeer(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint8_t buffer[4096];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

// Returns -1 for a transport failure or a challenge shorter than 8 bytes; otherwise it returns the
// server's result code.
int SimClient::login(const std::string& user, const std::string& password) {
  auto challenge = exchange(NCMD_LOGIN_GETINFO, kServerSubCode);
  if (!challenge || challenge->payload.size() < 8) return -1;
  const Bytes block = loginBlock(user, password, ByteView(challenge->payload).first(8));
  auto reply = exchange(NCMD_LOGIN_TRY, kServerSubCode, block);
  return reply ? reply->result() : -1;
}

std::optional<Frame> SimClient::moduleCommand(std::uint8_t subCode, const ModuleCommand& command) {
  return exchange(NCMD_MODULE_CMD, subCode, command.encode());
}

// Bytes 0..31 hold the user text. Bytes 32..47 hold the 16-byte MD2 digest of the password bytes
// followed by the challenge, so an empty password hashes the challenge alone.
Bytes loginBlock(const std::string& user, const std::string& password, ByteView challenge) {
  Bytes block(48, 0);
  putText(block, 0, 32, user);
  Bytes message(password.begin(), password.end());
  message.insert(message.end(), challenge.begin(), challenge.end());
  const Md2Digest digest = md2(message);
  std::copy(digest.begin(), digest.end(), block.begin() + 32);
  return block;
}

// The address is split low byte first: registerRead(0x11, 0x5102, 2) gives {0x11, 1, 0x02, 0x51,
// 2, {}}.
ModuleCommand registerRead(std::uint8_t unit, std::uint16_t address, std::uint8_t count) {
  return {unit, 1, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8), count, {}};
}

ModuleCommand registerWrite(std::uint8_t unit, std::uint16_t address, Bytes bytes) {
  const auto count = static_cast<std::uint8_t>(bytes.size());
  return {unit, 0xFF, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8), count,
          std::move(bytes)};
}

// A nonzero bank sets bit 23, and the address fills three bytes while the count travels as the
// data. Bank 1 with offset 0x10 gives 0x800010, sent as 0x10, 0x00, 0x80.
ModuleCommand memoryRead(std::uint8_t unit, unsigned bank, std::uint32_t offset, std::uint8_t count) {
  const std::uint32_t address = (bank ? (1u << 23) : 0u) | offset;
  return {unit, 1, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address >> 16), Bytes{count}};
}

}  // namespace orv::sim::test
