/*
 * Shows the live output of a ping process in a read-only, fixed-width text box. The constructor
 * builds the window and starts the program, taken from PATH when none is given, with the address
 * as its only argument. Output and the exit code are appended as they arrive. Closing or
 * destroying the window stops a process that is still running.
 */
#include "lanprobe/ui/ping_window.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace lanprobe::ui {

PingWindow::PingWindow(const QString& address, QWidget* owner, const QString& program)
    : QDialog(owner), output_(new QPlainTextEdit(this)) {
  setObjectName(QStringLiteral("PingWindow"));
  // The window deletes itself when closed, and the destructor then calls stop.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("ping ") + address);
  output_->setObjectName(QStringLiteral("PingOutput"));
  output_->setReadOnly(true);
  output_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(output_);
  resize(560, 300);

  // Merging the channels sends ping's error text through the same readyRead handler as its normal
  // output.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { append(process_.readAllStandardOutput()); });
  connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) {
    append(QStringLiteral("\n[ping ended, exit code %1]\n").arg(code).toUtf8());
  });
  connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) append("[ping could not be started]\n");
  });
  // With no program found on PATH, the window stays open with a note and no process is started.
  const QString path = program.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("ping")) : program;
  if (path.isEmpty()) {
    append("[no ping program found]\n");
    return;
  }
  // The address is passed as one argument with no shell in between, so its text is never parsed as
  // a command.
  process_.start(path, {address});
}

PingWindow::~PingWindow() { stop(); }

void PingWindow::append(const QByteArray& bytes) {
  // Moving to the end before inserting keeps new output at the bottom, even if the user clicked
  // somewhere else in the text.
  output_->moveCursor(QTextCursor::End);
  output_->insertPlainText(QString::fromLocal8Bit(bytes));
  output_->moveCursor(QTextCursor::End);
}

// Disconnecting first keeps the finished and output handlers from writing to a window being torn
// down. The process gets 500 ms to exit after terminate, then is killed and waited on for another
// 500 ms.
void PingWindow::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.disconnect(this);
  process_.terminate();
  if (!process_.waitForFinished(500)) {
    process_.kill();
    process_.waitForFinished(500);
  }
}

void PingWindow::closeEvent(QCloseEvent* event) {
  stop();
  event->accept();
}

}  // namespace lanprobe::ui
