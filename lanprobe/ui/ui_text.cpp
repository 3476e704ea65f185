/*
 * Turns "description|patterns" pairs into Qt's ";;"-joined filters; an empty description or an
 * unpaired last part ends the list, and patterns are appended only when missing.
 */
#include "lanprobe/ui/ui_text.h"

#include <QStringList>

namespace lanprobe::ui {

QString qtFilterFromPairs(const QString& pairs) {
  const QStringList parts = pairs.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i];
    const QString patterns = parts[i + 1];
    if (description.isEmpty()) break;
    filters << (description.contains(patterns) ? description : description + " (" + patterns + ")");
  }
  return filters.join(QStringLiteral(";;"));
}

}  // namespace lanprobe::ui
