#pragma once
// "Network parameters" and "Read device passport": the two dialogs that take IP addresses.
// OK checks the IP with the host-address rule and keeps the dialog open after message 3017.
#include <QDialog>

#include "lanprobe/core/bytes.h"
#include "lanprobe/core/string_table.h"
#include "lanprobe/ui/ports.h"

class QLabel;
class QPushButton;

namespace lanprobe::ui {

class IpAddressEdit;

class NetworkParametersDialog : public QDialog {
  Q_OBJECT
 public:
  NetworkParametersDialog(MessagePresenter& messages, UiLanguage language, QWidget* parent = nullptr);
  void setValues(const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway);
  Ipv4 ip() const;
  Ipv4 mask() const;
  Ipv4 gateway() const;

  void accept() override;

 private:
  MessagePresenter& messages_;
  UiLanguage language_;
  IpAddressEdit* ip_;
  IpAddressEdit* mask_;
  IpAddressEdit* gateway_;
};

class PassportAddressDialog : public QDialog {
  Q_OBJECT
 public:
  PassportAddressDialog(MessagePresenter& messages, UiLanguage language, QWidget* parent = nullptr);
  Ipv4 ip() const;
  void accept() override;

 private:
  MessagePresenter& messages_;
  UiLanguage language_;
  IpAddressEdit* ip_;
};

}  // namespace lanprobe::ui
