/*
 * Resets an input's scan results for a new scan. The active flag, folder and channel model are
 * kept, and streamInfo loses its programs.
 */
#include "psi/asi_pin.h"

namespace orv::psi {

void ASI_PIN::clearScanState() {
  programList.clear();
  programListCount = 0;
  services.clear();
  statusTexts.clear();
  pcrNotes.clear();
  scrambledFlags.clear();
  rates.clear();
  tableList.clear();
  sdtTableNames.clear();
  sdtSectionCount = 0;
  nitWritten = false;
  sdtLess = false;
  multiSectionSdt = false;
  streamInfo.clear();
}

}  // namespace orv::psi
