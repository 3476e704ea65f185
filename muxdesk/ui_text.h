#pragma once
// A caption in the interface language: the windows keep each text as its Russian and English pair.
#include <QString>

#include "frame/ui_language.h"

namespace orv {

inline QString text2(UiLanguage language, const char* russian, const char* english) {
  return QString::fromUtf8(language == UiLanguage::English ? english : russian);
}

}  // namespace orv
