// A stand-in for Ratewatch, the chassis' measuring program, a program outside this system. Muxdesk
// hands it the module: it serves the window class "TSt_bitrate", takes the 24,980-byte block,
// answers 0 for a block it can read and 1 otherwise, shows what it received and, when the block's
// connection texts reach a chassis server, logs in with a session of its own and shows the rate of
// the module's working stream (register 0x3804) once a second, with a small plot.
//
// stdout gets one line per block ("block 24980 bytes crc32 XXXXXXXX answer N"), one line of its
// contents and one per reading ("rate 38.000"), so a test can follow it. The password of the block
// is used for the login and never shown or written anywhere.
// RATEWATCH_EXIT_AFTER (environment, or --exit-after N): end after N readings, or after the
// answer when no reading can be made; tests set it so a stand-in they started ends by itself.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "frame/bytes.h"
#include "orv_version.h"
#include "output/ratewatch.h"
#include "output/working_rate.h"
#include "platform/copy_data.h"
#include "psi/crc32_mpeg.h"
#include "psi/dvb_text.h"
#include "psi/hex4.h"
#include "scan/station.h"

namespace {

using namespace orv;
namespace rw = orv::output::ratewatch;

std::string textAt(ByteView b, std::size_t at, std::size_t size) {
  const auto* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, strnlen(p, size));
}

// Why the block cannot be read, or nullopt when it can.
std::optional<std::string> blockFault(ByteView b) {
  if (b.size() != RatewatchBlock::kSize) return "length " + std::to_string(b.size()) + ", not 24980";
  if (b[rw::kMode] > 1) return "mode " + std::to_string(b[rw::kMode]);
  if (b[rw::kProgramCount] > rw::kProgramRoom) return std::to_string(b[rw::kProgramCount]) + " programs, room for 96";
  if (b[rw::kPidCount] > rw::kPidRoom) return std::to_string(b[rw::kPidCount]) + " PIDs, room for 96";
  for (std::size_t k = 0; k < b[rw::kProgramCount]; ++k)
    if (b[rw::kPrograms + k * rw::kProgramSize + rw::kNameLength] > rw::kNameMaximum)
      return "program " + std::to_string(k + 1) + ": name longer than 79";
  if (textAt(b, RatewatchBlock::kHost, RatewatchBlock::kHostSize).empty()) return "no host";
  return std::nullopt;
}

std::string pidText(std::uint16_t tagged) {
  return psi::hex4(tagged & 0x1FFF) + "/" + std::to_string((tagged >> 13) + 1);
}

// What the block says, for the window.
std::string describe(ByteView b) {
  const auto limitBits = readLe32(b, rw::kRateLimit);
  float limit = 0;
  std::memcpy(&limit, &limitBits, sizeof limit);
  char head[256];
  std::snprintf(head, sizeof head, "Module in slot %u (unit %u, slot offset %d, firmware %u), rate limit %.3f Mbit/s\n",
                b[rw::kSlot], b[rw::kUnit], static_cast<int>(static_cast<std::int8_t>(b[rw::kSlotOffset])),
                b[rw::kFirmware], static_cast<double>(limit));
  std::string text = head;
  text += "Server " + textAt(b, RatewatchBlock::kHost, RatewatchBlock::kHostSize) + ":" +
          textAt(b, RatewatchBlock::kPort, RatewatchBlock::kPortSize) + ", user " +
          textAt(b, RatewatchBlock::kUser, RatewatchBlock::kUserSize) + "\n";
  const bool composed = b[rw::kMode] == 1;
  text += composed ? "Composed output\n" : "Working stream\n";
  for (std::size_t k = 0; k < b[rw::kProgramCount]; ++k) {
    const ByteView e = b.subspan(rw::kPrograms + k * rw::kProgramSize, rw::kProgramSize);
    text += "  input " + std::to_string(e[rw::kInput] + 1) + "  " + textAt(e, rw::kKey, rw::kKeySize) + "  " +
            psi::windows1251ToUtf8(textAt(e, rw::kName, e[rw::kNameLength])) + "\n";
    if (!composed) continue;
    text += "    PCR " + pidText(readLe16(e, rw::kPcr)) + "  video " + pidText(readLe16(e, rw::kVideo)) + "  OTA " +
            pidText(readLe16(e, rw::kOta)) + "\n";
    for (std::size_t i = 0; i < rw::kStreamRoom; ++i) {
      for (std::size_t at : {rw::kAudio, rw::kPes}) {
        const std::size_t f = at + i * rw::kStreamSize;
        const std::uint16_t pid = readLe16(e, f + 2);
        if (pid == 0) continue;
        text += std::string("    ") + (e[f + 1] == rw::kPesKind ? "PES " : "audio ") + pidText(pid) + "\n";
      }
    }
  }
  if (composed) {
    text += "Measured PIDs:";
    for (std::size_t i = 0; i < b[rw::kPidCount]; ++i) text += " " + pidText(readLe16(b, rw::kPids + 2 * i));
    text += "\n";
  }
  return text;
}

class QuietView final : public MuxdeskSessionView {
 public:
  void showUnconnected() override {}
  void enablePreviousScan() override {}
  void showCannotConnect(const std::string&) override {}
  void enterConnectedState() override {}
  void closeMainWindow() override {}
};

// The last readings as a line.
class Plot final : public QWidget {
 public:
  explicit Plot(QWidget* parent) : QWidget(parent) {
    setObjectName("Plot");
    setMinimumHeight(120);
  }
  void add(double value) {
    values_.push_back(value);
    if (values_.size() > 120) values_.pop_front();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (values_.size() < 2) return;
    double top = 1.0;
    for (double v : values_) top = std::max(top, v * 1.2);
    p.setPen(QPen(Qt::green, 2));
    const double dx = width() / 119.0;
    for (std::size_t i = 1; i < values_.size(); ++i)
      p.drawLine(QPointF(static_cast<double>(i - 1) * dx, height() * (1 - values_[i - 1] / top)),
                 QPointF(static_cast<double>(i) * dx, height() * (1 - values_[i] / top)));
  }

 private:
  std::deque<double> values_;
};

class Window final : public QMainWindow {
 public:
  explicit Window(int exitAfter) : exitAfter_(exitAfter) {
    setObjectName("TSt_bitrate");
    setWindowTitle("Ratewatch");
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    rate_ = new QLabel("Waiting for Muxdesk", central);
    rate_->setObjectName("RateLabel");
    QFont big = rate_->font();
    big.setPointSize(big.pointSize() * 2);
    rate_->setFont(big);
    plot_ = new Plot(central);
    received_ = new QPlainTextEdit(central);
    received_->setObjectName("Received");
    received_->setReadOnly(true);
    layout->addWidget(rate_);
    layout->addWidget(plot_);
    layout->addWidget(received_, 1);
    setCentralWidget(central);
    resize(560, 480);
    receiver_ = std::make_unique<CopyDataReceiver>(std::string(output::kRatewatchWindowClass),
                                                   [this](std::span<const std::uint8_t> b) { return onBlock(b); });
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] { measure(); });
  }
  bool listening() const { return receiver_->listening(); }

 private:
  std::uint32_t onBlock(ByteView b) {
    const auto fault = blockFault(b);
    const std::uint32_t answer = fault ? 1 : 0;
    std::printf("block %zu bytes crc32 %08X answer %u\n", b.size(), psi::crc32Mpeg(b), answer);
    if (fault) {
      std::printf("refused: %s\n", fault->c_str());
      std::fflush(stdout);
      received_->appendPlainText(QString::fromStdString("Refused a block: " + *fault));
      return answer;
    }
    std::printf("slot %u unit %u mode %u programs %u pids %u\n", b[rw::kSlot], b[rw::kUnit], b[rw::kMode],
                b[rw::kProgramCount], b[rw::kPidCount]);
    std::fflush(stdout);
    received_->setPlainText(QString::fromStdString(describe(b)));
    params_ = SessionParameters{textAt(b, RatewatchBlock::kHost, RatewatchBlock::kHostSize),
                                textAt(b, RatewatchBlock::kPort, RatewatchBlock::kPortSize),
                                textAt(b, RatewatchBlock::kSlot, RatewatchBlock::kSlotSize),
                                textAt(b, RatewatchBlock::kUser, RatewatchBlock::kUserSize),
                                textAt(b, RatewatchBlock::kPassword, RatewatchBlock::kPasswordSize)};
    // The answer goes back first; the login follows from the event loop.
    QTimer::singleShot(0, this, [this] { connectModule(); });
    return answer;
  }

  void connectModule() {
    station_ = std::make_unique<MuxdeskStation>(std::filesystem::temp_directory_path(), UiLanguage::English, nullptr);
    if (!station_->open(params_, view_) || !station_->readModuleFacts()) {
      rate_->setText("No connection to the module");
      std::printf("no connection to %s:%s slot %s\n", params_.host.c_str(), params_.port.c_str(), params_.slot.c_str());
      std::fflush(stdout);
      station_.reset();
      if (exitAfter_ > 0) QTimer::singleShot(100, qApp, &QApplication::quit);
      return;
    }
    measure();
    timer_->start();
  }

  void measure() {
    if (!station_) return;
    const output::WorkingRate r = output::measureWorkingStream(station_->commands);
    if (!r.ok()) {
      rate_->setText("The rate register did not answer");
      return;
    }
    rate_->setText(QString::fromStdString("Working stream " + r.text() + " Mbit/s (peak " + r.peakText() + ")"));
    plot_->add(r.rate());
    std::printf("rate %s peak %s\n", r.text().c_str(), r.peakText().c_str());
    std::fflush(stdout);
    if (exitAfter_ > 0 && ++readings_ >= exitAfter_) QTimer::singleShot(100, qApp, &QApplication::quit);
  }

  int exitAfter_ = 0;
  int readings_ = 0;
  QLabel* rate_ = nullptr;
  Plot* plot_ = nullptr;
  QPlainTextEdit* received_ = nullptr;
  QTimer* timer_ = nullptr;
  std::unique_ptr<CopyDataReceiver> receiver_;
  SessionParameters params_;
  QuietView view_;
  std::unique_ptr<MuxdeskStation> station_;
};

}  // namespace

int main(int argc, char** argv) {
  if (orv::versionRequested(argc, argv)) return orv::printVersion("Ratewatch");
  QApplication app(argc, argv);
  int exitAfter = 0;
  if (const char* env = std::getenv("RATEWATCH_EXIT_AFTER")) exitAfter = std::atoi(env);
  // "-GtRt" is the argument Muxdesk starts it with; nothing else is looked at but --exit-after.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--exit-after") == 0) exitAfter = std::atoi(argv[i + 1]);
  Window window(exitAfter);
  if (!window.listening()) {
    std::fprintf(stderr, "Ratewatch: another window of class TSt_bitrate is running\n");
    return 1;
  }
  window.show();
  std::printf("ratewatch listening\n");
  std::fflush(stdout);
  return app.exec();
}
