#pragma once
// A small window of ours that runs the system's ping and shows what it prints, for desktops
// without a terminal program (and the offscreen platform).
#include <QDialog>
#include <QProcess>

class QPlainTextEdit;

namespace lanprobe::ui {

class PingWindow : public QDialog {
  Q_OBJECT
 public:
  // `program` is the ping program (found on PATH when empty); the address is its one argument.
  explicit PingWindow(const QString& address, QWidget* owner = nullptr, const QString& program = {});
  ~PingWindow() override;
  QProcess& process() { return process_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void append(const QByteArray& bytes);
  void stop();
  QPlainTextEdit* output_;
  QProcess process_;
};

}  // namespace lanprobe::ui
