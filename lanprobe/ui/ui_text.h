#pragma once
// The string table seen from Qt.
#include <QString>

#include "lanprobe/core/string_table.h"

namespace lanprobe::ui {

inline QString text(int id, UiLanguage language) {
  const std::string_view s = uiString(id, language);
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline constexpr const char* programTitle = "Lanprobe";

// The save dialog's filter is kept in the original's form, "Text files (*.txt)|*.txt||";
// Qt wants "Text files (*.txt)".
QString qtFilterFromPairs(const QString& pairs);

}  // namespace lanprobe::ui
