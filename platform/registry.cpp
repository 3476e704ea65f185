/*
 * Maps backslash key paths onto QSettings files in the user scope. locate() splits a path into the
 * settings file name (its first component) and a '/'-joined group. Each public function then opens
 * its own QSettings object for that file and works inside the group. A path that names no file
 * gives false or nothing, before any settings file is touched.
 */
#include "platform/registry.h"

#include <QSettings>
#include <QString>
#include <QStringList>

namespace orv::registry {
namespace {

struct Location {
  QString application;  // the first component: the settings file
  QString group;        // the rest, '/'-separated
};

// Empty components are dropped, so leading or doubled backslashes change nothing:
// "\Muxdesk\ASI_PINS\ASI_PIN_0" gives application "Muxdesk" and group "ASI_PINS/ASI_PIN_0". An
// empty path leaves both empty.
Location locate(std::string_view keyPath) {
  QStringList parts = QString::fromUtf8(keyPath.data(), static_cast<qsizetype>(keyPath.size()))
                          .split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  Location l;
  if (!parts.isEmpty()) l.application = parts.takeFirst();
  l.group = parts.join(QLatin1Char('/'));
  return l;
}

}  // namespace

bool keyExists(std::string_view keyPath) {
  const Location l = locate(keyPath);
  if (l.application.isEmpty()) return false;
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, l.application);
  // A bare file name counts as an existing key once the file holds any value at all.
  if (l.group.isEmpty()) return !settings.allKeys().isEmpty();
  // The last component is looked up among the child groups of its parent. For
  // "ASI_PINS/ASI_PIN_3", the group "ASI_PINS" is entered and "ASI_PIN_3" is searched in it; a
  // one-component group is searched at the top.
  const qsizetype slash = l.group.lastIndexOf(QLatin1Char('/'));
  if (slash >= 0) settings.beginGroup(l.group.left(slash));
  return settings.childGroups().contains(slash >= 0 ? l.group.mid(slash + 1) : l.group);
}

bool writeInteger(std::string_view keyPath, std::string_view valueName, int value) {
  const Location l = locate(keyPath);
  if (l.application.isEmpty()) return false;
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, l.application);
  if (!l.group.isEmpty()) settings.beginGroup(l.group);
  settings.setValue(QString::fromUtf8(valueName.data(), static_cast<qsizetype>(valueName.size())), value);
  // sync() writes the file now, so the status returned is that of this write.
  settings.sync();
  return settings.status() == QSettings::NoError;
}

std::optional<int> readInteger(std::string_view keyPath, std::string_view valueName) {
  const Location l = locate(keyPath);
  if (l.application.isEmpty()) return std::nullopt;
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, l.application);
  if (!l.group.isEmpty()) settings.beginGroup(l.group);
  const QVariant v = settings.value(QString::fromUtf8(valueName.data(), static_cast<qsizetype>(valueName.size())));
  bool ok = false;
  const int n = v.toInt(&ok);
  // A missing value and one that does not convert to int both give nullopt, so a stored 0 is told
  // apart from no value.
  if (!v.isValid() || !ok) return std::nullopt;
  return n;
}

}  // namespace orv::registry
