#pragma once
// The IP-address field: four octet boxes of 0 to 255 behind one frame. A '.' or a space moves to
// the next box, three digits move on by themselves, Backspace in an empty box goes back, and a
// pasted dotted address fills all four. A blank box reads as 0.
#include <QFrame>
#include <QLineEdit>
#include <array>

#include "lanprobe/core/bytes.h"

namespace lanprobe::ui {

class IpAddressEdit;

class OctetEdit : public QLineEdit {
  Q_OBJECT
 public:
  OctetEdit(IpAddressEdit* owner, int index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  IpAddressEdit* owner_;
  int index_;
};

class IpAddressEdit : public QFrame {
  Q_OBJECT
 public:
  explicit IpAddressEdit(QWidget* parent = nullptr);

  Ipv4 address() const;
  void setAddress(const Ipv4& address);
  void clear();
  bool isBlank() const;
  OctetEdit* octet(int index) const { return octets_[static_cast<std::size_t>(index)]; }

 private:
  friend class OctetEdit;
  void focusOctet(int index, bool selectAll);
  std::array<OctetEdit*, 4> octets_{};
};

}  // namespace lanprobe::ui
