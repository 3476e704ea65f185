#pragma once
// The stored settings "Left", "Top" and "Language" under Software\Orvlab\<program>\Layout, kept
// by QSettings in its native format (~/.config/Orvlab/<program>.conf, group Layout).
#include <QPoint>
#include <QString>

namespace lanprobe::ui {

class LayoutSettings {
 public:
  explicit LayoutSettings(QString programName);
  // -1 when absent.
  int left() const;
  int top() const;
  // 1 Russian, 0 English; when absent, 1 if the user's language is Russian.
  int language() const;
  void setPosition(const QPoint& topLeft);
  void setLanguage(int language);

 private:
  int value(const char* name, int absent) const;
  void store(const char* name, int value);
  QString programName_;
};

}  // namespace lanprobe::ui
