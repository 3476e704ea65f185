#pragma once
// Which ASI inputs carry a signal and which of them the operator has chosen for the scan.
//
// The module reports a signal per input in two status registers; the operator ticks the inputs
// to scan. The state of every lamp, box and marker is kept here as plain values, so the window
// only mirrors it and a test reads it directly. The registry entries that other tools of the
// chassis read go through a small port.
#include <array>
#include <cstdint>
#include <string>

#include "frame/report.h"
#include "psi/asi_pin.h"
#include "remux/remux_commands.h"

namespace orv {

// Signal register of inputs 1..4 (bits 2..5) and, on 8-input modules, of inputs 5..8 (bits 3..6).
inline constexpr std::uint16_t kSignalRegisterLow = 0x3800;
inline constexpr std::uint16_t kSignalRegisterHigh = 0x3802;

// The signal bits of both registers as one mask: inputs 1..8 in bits 0..7.
std::uint16_t signalMask(std::uint8_t lowRegister, std::uint8_t highRegister, int inputCount);

// The inputs the scan panel and the scan go through: the module's, at most eight. A module
// without measurement registers has no input selection, so its capture unit always sees input 1;
// identification gives it no input count, and it is scanned on that one input.
int scannedInputCount(int inputCount, bool measurementRegisters);

// "\Muxdesk\ASI_PINS\ASI_PIN_<n>", value "Active": written for other tools, never read back.
class InputRegistry {
 public:
  virtual ~InputRegistry() = default;
  virtual bool keyExists(int input) const = 0;
  virtual void writeActive(int input, bool chosen) = 0;  // creates the key when missing
};

// The entries in the per-user registry (the platform's stand-in).
class RegistryInputs : public InputRegistry {
 public:
  bool keyExists(int input) const override;
  void writeActive(int input, bool chosen) override;
};
std::string inputRegistryKey(int input);  // "\Muxdesk\ASI_PINS\ASI_PIN_" + n
// A new scan starts with every input's key present and not chosen.
void resetInputRegistry(InputRegistry& registry);

// How the scan treats the inputs' SDTs: every table, or some inputs without their SDT.
enum class ScanMode { AllTables, ExcludeSdt };

// The controls of one input on the scan panel.
struct InputControls {
  bool signal = false;        // lamp ShapeASI<n>: lime with signal, grey without
  bool boxTicked = false;     // ActivePin<n>
  bool boxEnabled = false;
  bool labelEnabled = false;  // "активен" / "activ"
  bool markerChosen = false;  // yellow when chosen, grey otherwise
  bool sdtBoxTicked = false;  // CheckSDT<n>: ticked excludes the input's SDT
  bool sdtBoxEnabled = false;
};

struct ScanPanelState {
  std::array<InputControls, psi::kMaxInputs> inputs{};
  ScanMode mode = ScanMode::AllTables;
  bool modeButtonsEnabled = false;  // RadioButton1, RadioButton2
  bool startEnabled = false;        // BitBtn16
  int connectButtonState = 0;       // BitBtn22's state value
  // The small lamps beside the input programs tree, lit for the chosen inputs.
  std::array<bool, psi::kMaxInputs> treeLamps{};
};

class InputActivity {
 public:
  // measurementRegisters: the module has a register interface (every remultiplexer but the
  // transmodulator); without it only input 1 is scanned and the boxes stay disabled.
  InputActivity(RemuxCommands& remux, Reporter& reporter, psi::PsiState& state, InputRegistry* registry,
                int inputCount, bool measurementRegisters);

  const ScanPanelState& panel() const { return panel_; }
  std::uint16_t chosenMask() const { return chosenMask_; }
  int inputCount() const { return inputCount_; }

  // One polling step: reads the signal registers and shows them. An input that lost its signal
  // is no longer chosen, so the scan does not visit it.
  void pollInputs();
  // Evaluation at connection (readRegisters) or at the start and end of a scan (from the mask).
  // True when at least one input is chosen.
  bool initInputs(bool readRegisters);
  // The operator ticked or unticked the box of input n (0..7).
  void onInputChosen(int input, bool ticked);
  // The scan-mode radio buttons; excluding SDTs warns what the scan will then miss.
  void selectScanMode(ScanMode mode);
  // The operator ticked or unticked an SDT box while some SDTs are excluded.
  void onSdtBoxChanged(int input, bool ticked);
  bool sdtExcluded(int input) const;
  // Counts the active inputs.
  int activeInputCount() const;

 private:
  std::uint16_t readSignals();
  void showChoice(int input, bool chosen);

  RemuxCommands& remux_;
  Reporter& reporter_;
  psi::PsiState& state_;
  InputRegistry* registry_;
  int inputCount_;
  bool measurementRegisters_;
  std::uint16_t chosenMask_ = 0;
  ScanPanelState panel_;
};

}  // namespace orv
