/*
 * Checks the UI string table: each id has an English text, and its Russian text sits at the id
 * plus russianOffset, which loadString can fetch by raw number. Some entries, such as Ping and the
 * column titles, read the same in both languages, and the texts are compared letter for letter,
 * odd spacing and line breaks included.
 */
#include <gtest/gtest.h>

#include "lanprobe/core/string_table.h"

namespace lanprobe {
namespace {

TEST(LanprobeStringTable, EnglishAtIdRussianAtIdPlusHundred) {
  EXPECT_EQ(uiString(idRefresh, UiLanguage::english), "Refresh");
  EXPECT_EQ(uiString(idRefresh, UiLanguage::russian), "Обновить");
  // A raw numeric lookup: 1103 returns the Russian text of idRefresh.
  EXPECT_EQ(loadString(1103), "Обновить");
  EXPECT_EQ(uiString(idPing, UiLanguage::russian), "Ping");
  EXPECT_EQ(uiString(msgInvalidIp, UiLanguage::russian), "Недопустимый IP адрес!");
  EXPECT_EQ(uiString(msgAdapterFailure, UiLanguage::english),
            "Ethernet adapter on this computer is not functioning properly!");
}

TEST(LanprobeStringTable, ColumnTitlesAreTheSameInBothLanguages) {
  EXPECT_EQ(uiString(columnMac, UiLanguage::russian), "MAC");
  EXPECT_EQ(uiString(columnIp, UiLanguage::russian), "IP");
}

TEST(LanprobeStringTable, TextsKeptLetterForLetter) {
  EXPECT_EQ(uiString(textPassportNote, UiLanguage::english),
            "Use this option if device is not connected \ndirectly to LAN and not shows up in the list.");
  // The originals begin with a Latin C and a Latin T.
  EXPECT_EQ(uiString(msgBlink, UiLanguage::russian).substr(0, 1), "C");
  EXPECT_EQ(uiString(msgSaveFilter, UiLanguage::russian).substr(0, 1), "T");
  // The filter keeps the pipe-separated form with its trailing double pipe as stored.
  EXPECT_EQ(uiString(msgSaveFilter, UiLanguage::english), "Text files (*.txt)|*.txt||");
}

TEST(LanprobeStringTable, EveryIdUsedHasBothLanguages) {
  for (int id : {idClose, idRefresh, idBlink, idSetup, idPing, idPassport, textIpAddress, textDefaultGateway,
                 textNetworkMask, titleNetworkParameters, textPassportNote, titleReadPassport, msgAdapterFailure,
                 msgBlink, msgParametersSet, msgConfirmSet, msgNotResponding, msgInvalidIp, msgSaveFilter,
                 msgSaveError}) {
    // The id is streamed into the failure message, so a failing case names its id.
    EXPECT_FALSE(loadString(id).empty()) << id;
    EXPECT_FALSE(loadString(id + russianOffset).empty()) << id;
  }
}

}  // namespace
}  // namespace lanprobe
