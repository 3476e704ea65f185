/*
 * Tracks which module inputs carry a signal and which the operator has chosen. Every control's
 * state is kept in panel_, and the choice is mirrored into the pins' active flags and, when a
 * registry port is given, into its keys. pollInputs turns the status registers into a mask each
 * step and drops unsignalled inputs from chosenMask_. initInputs seeds or reapplies that mask, and
 * the operator handlers edit the mask, the pins and the SDT boxes.
 */
#include "scan/input_activity.h"

#include <algorithm>

#include "platform/registry.h"

namespace orv {
namespace {

// Catalogue numbers passed to reportMessage when selectScanMode switches to excluding SDTs.
constexpr int kScanModeCaption = 81;
constexpr int kSkipSdtWarning = 82;

}  // namespace

std::string inputRegistryKey(int input) { return "\\Muxdesk\\ASI_PINS\\ASI_PIN_" + std::to_string(input); }

bool RegistryInputs::keyExists(int input) const { return registry::keyExists(inputRegistryKey(input)); }

void RegistryInputs::writeActive(int input, bool chosen) {
  registry::writeInteger(inputRegistryKey(input), "Active", chosen ? 1 : 0);
}

// Writes 0 for every slot up to psi::kMaxInputs, not only the module's inputs, so that each key
// exists afterwards and onInputChosen's keyExists check lets later choices through.
void resetInputRegistry(InputRegistry& registry) {
  for (int n = 0; n < psi::kMaxInputs; ++n) registry.writeActive(n, false);
}

// Low register bits 2..5 become mask bits 0..3, and high register bits 3..6 become bits 4..7, but
// only with more than four inputs. Example: low 0x3C, high 0x08, six inputs gives 0x0F | 0x10 =
// 0x1F.
std::uint16_t signalMask(std::uint8_t lowRegister, std::uint8_t highRegister, int inputCount) {
  std::uint16_t mask = static_cast<std::uint16_t>((lowRegister >> 2) & 0x0F);
  if (inputCount > 4) mask = static_cast<std::uint16_t>(mask | (((highRegister >> 3) & 0x0F) << 4));
  return mask;
}

// Clamps to 0..psi::kMaxInputs. Without measurement registers a count of 0 still scans one input;
// with registers it scans none.
int scannedInputCount(int inputCount, bool measurementRegisters) {
  const int count = std::clamp(inputCount, 0, psi::kMaxInputs);
  return measurementRegisters ? count : std::max(count, 1);
}

InputActivity::InputActivity(RemuxCommands& remux, Reporter& reporter, psi::PsiState& state,
                             InputRegistry* registry, int inputCount, bool measurementRegisters)
    : remux_(remux),
      reporter_(reporter),
      state_(state),
      registry_(registry),
      inputCount_(scannedInputCount(inputCount, measurementRegisters)),
      measurementRegisters_(measurementRegisters) {}

std::uint16_t InputActivity::readSignals() {
  // A failed read has been reported by the read itself; its inputs then count as silent.
  auto byteAt = [this](std::uint16_t address) -> std::uint8_t {
    RegisterRead r = remux_.readRegisters(address, 1);
    return r.code == remux_code::kDone && !r.bytes.empty() ? r.bytes[0] : 0;
  };
  const std::uint8_t low = byteAt(kSignalRegisterLow);
  // The high register is read only when inputs past the fourth exist, since signalMask ignores it
  // otherwise.
  const std::uint8_t high = inputCount_ > 4 ? byteAt(kSignalRegisterHigh) : 0;
  return signalMask(low, high, inputCount_);
}

void InputActivity::showChoice(int input, bool chosen) {
  InputControls& c = panel_.inputs[static_cast<std::size_t>(input)];
  c.boxTicked = chosen;
  c.boxEnabled = chosen && measurementRegisters_;
  c.markerChosen = chosen;
  c.labelEnabled = chosen;
}

void InputActivity::pollInputs() {
  const std::uint16_t signals = readSignals();
  bool anySignal = false, anyTicked = false;
  for (int n = 0; n < inputCount_; ++n) {
    InputControls& c = panel_.inputs[static_cast<std::size_t>(n)];
    // The active flag and anyTicked take the tick as it stood before this step. An input whose
    // signal is gone is unticked below, so it reads as inactive from the next step on.
    state_.pins[static_cast<std::size_t>(n)].active = c.boxTicked;
    anyTicked = anyTicked || c.boxTicked;
    const bool signal = (signals >> n) & 1;
    c.signal = signal;
    if (signal) {
      anySignal = true;
      c.boxEnabled = measurementRegisters_;
      c.labelEnabled = true;
      c.markerChosen = c.boxTicked;
    } else {
      c.boxTicked = false;
      c.boxEnabled = false;
      c.labelEnabled = false;
      c.markerChosen = false;
      // The box is unticked, so the input is no longer chosen: the scan, which takes its
      // inputs from the mask, must not visit an input without a signal.
      chosenMask_ = static_cast<std::uint16_t>(chosenMask_ & ~(1u << n));
    }
  }
  // Start and the mode buttons need at least one input with a signal and at least one ticked box;
  // otherwise the connect button's state also drops to 0.
  const bool ready = anySignal && anyTicked;
  panel_.modeButtonsEnabled = ready;
  panel_.startEnabled = ready;
  if (!ready) panel_.connectButtonState = 0;
}

bool InputActivity::initInputs(bool readRegisters) {
  // Without registers only input 1 is chosen. With registers, a connection chooses every input
  // that has a signal, and a call without readRegisters keeps the mask as the operator left it.
  if (!measurementRegisters_)
    chosenMask_ = 1;
  else if (readRegisters)
    chosenMask_ = readSignals();
  for (int n = 0; n < inputCount_; ++n) {
    const bool chosen = (chosenMask_ >> n) & 1;
    state_.pins[static_cast<std::size_t>(n)].active = chosen;
    // At connection the lamps and boxes show the choice; around a scan only the lamps beside the
    // programs tree change.
    if (readRegisters) {
      panel_.inputs[static_cast<std::size_t>(n)].signal = chosen;
      showChoice(n, chosen);
    } else {
      panel_.treeLamps[static_cast<std::size_t>(n)] = chosen;
    }
  }
  return chosenMask_ != 0;
}

void InputActivity::onInputChosen(int input, bool ticked) {
  if (input < 0 || input >= inputCount_) return;
  const auto n = static_cast<std::size_t>(input);
  state_.pins[n].active = ticked;
  if (ticked)
    chosenMask_ = static_cast<std::uint16_t>(chosenMask_ | (1u << input));
  else
    chosenMask_ = static_cast<std::uint16_t>(chosenMask_ & ~(1u << input));
  // The key is made by the reset at the start of a scan; a choice only updates it.
  if (registry_ && registry_->keyExists(input)) registry_->writeActive(input, ticked);
  InputControls& c = panel_.inputs[n];
  c.boxTicked = ticked;
  c.markerChosen = ticked;
  c.labelEnabled = ticked;
  // In ExcludeSdt mode the SDT box follows the choice, and unticking also clears the SDT tick, so
  // sdtExcluded reports false for that input.
  if (panel_.mode == ScanMode::ExcludeSdt) {
    c.sdtBoxEnabled = ticked;
    if (!ticked) c.sdtBoxTicked = false;
  }
}

void InputActivity::selectScanMode(ScanMode mode) {
  panel_.mode = mode;
  if (mode == ScanMode::ExcludeSdt) reporter_.reportMessage(kScanModeCaption, kSkipSdtWarning, MessageKind::Warning);
  // Runs over every slot, so the SDT boxes of inputs past inputCount_ end disabled and unticked.
  // ExcludeSdt starts with every active input's SDT box ticked, and AllTables clears them all.
  for (int n = 0; n < psi::kMaxInputs; ++n) {
    InputControls& c = panel_.inputs[static_cast<std::size_t>(n)];
    const bool active = n < inputCount_ && state_.pins[static_cast<std::size_t>(n)].active;
    c.sdtBoxEnabled = mode == ScanMode::ExcludeSdt && active;
    c.sdtBoxTicked = mode == ScanMode::ExcludeSdt && active;
  }
}

void InputActivity::onSdtBoxChanged(int input, bool ticked) {
  if (input < 0 || input >= inputCount_) return;
  InputControls& c = panel_.inputs[static_cast<std::size_t>(input)];
  // Ignored while the box is disabled, that is, outside ExcludeSdt or for an unchosen input.
  if (!c.sdtBoxEnabled) return;
  c.sdtBoxTicked = ticked;
}

bool InputActivity::sdtExcluded(int input) const {
  if (input < 0 || input >= inputCount_) return false;
  return panel_.inputs[static_cast<std::size_t>(input)].sdtBoxTicked;
}

int InputActivity::activeInputCount() const {
  int count = 0;
  for (int n = 0; n < inputCount_; ++n) count += state_.pins[static_cast<std::size_t>(n)].active ? 1 : 0;
  return count;
}

}  // namespace orv
