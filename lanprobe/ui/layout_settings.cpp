/*
 * Reads and writes the window's saved position and interface language as integers through
 * QSettings. Each call opens a fresh native-format, per-user store, keyed by the fixed
 * organisation name and the program name given at construction, and works inside one group. Reads
 * fall back to a value the caller supplies; writes go straight through, so nothing is cached
 * between calls.
 */
#include "lanprobe/ui/layout_settings.h"

#include <QLocale>
#include <QSettings>

namespace lanprobe::ui {

namespace {
constexpr const char* organisation = "Orvlab";
constexpr const char* group = "Layout";
}  // namespace

LayoutSettings::LayoutSettings(QString programName) : programName_(std::move(programName)) {}

// toInt reports failure through ok, so a missing key or stored text that is not a number both
// yield `absent` rather than 0.
int LayoutSettings::value(const char* name, int absent) const {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(organisation), programName_);
  settings.beginGroup(QString::fromLatin1(group));
  bool ok = false;
  const int v = settings.value(QString::fromLatin1(name)).toInt(&ok);
  return ok ? v : absent;
}

void LayoutSettings::store(const char* name, int v) {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(organisation), programName_);
  settings.beginGroup(QString::fromLatin1(group));
  settings.setValue(QString::fromLatin1(name), v);
}

int LayoutSettings::left() const { return value("Left", -1); }
int LayoutSettings::top() const { return value("Top", -1); }

// With no stored choice the system locale decides: Russian gives 1, any other language 0. A stored
// value other than 0 or 1 is returned unchanged.
int LayoutSettings::language() const {
  const int userDefault = QLocale::system().language() == QLocale::Russian ? 1 : 0;
  return value("Language", userDefault);
}

void LayoutSettings::setPosition(const QPoint& topLeft) {
  store("Left", topLeft.x());
  store("Top", topLeft.y());
}

void LayoutSettings::setLanguage(int language) { store("Language", language); }

}  // namespace lanprobe::ui
