#pragma once
// The message panel `Panel2` drawn inside a main window: a title bar coloured by the kind of the
// message, a 32 x 32 icon from the window's image list, the text, and two optional button pairs.
// showAndWait returns only when the panel is hidden again, keeping the window alive meanwhile;
// while the window itself is hidden the text goes to a standard message box instead.
#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <array>
#include <functional>
#include <string>

#include "frame/report.h"
#include "frame/ui_language.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace orv {

struct PanelKindStyle {
  QColor titleColour;
  int iconIndex;
};

// Title colours and image-list positions of the three kinds; the two programs differ.
struct MessagePanelStyle {
  std::array<PanelKindStyle, 3> kinds;  // by MessageKind
  std::array<QPixmap, 3> imageList;     // the window's second image list
  static MessagePanelStyle muxdesk();
  static MessagePanelStyle setbench();
};

class MessagePanel : public QFrame {
 public:
  enum class Buttons { None, ConfirmCancel, ContinueFinish };

  MessagePanel(QWidget* parent, MessagePanelStyle style, UiLanguage language);

  // Returns the operator's answer (`confirmFlag`): set by Confirm, cleared by Cancel and Finish.
  bool showAndWait(const std::string& title, const std::string& text, MessageKind kind, Buttons buttons = Buttons::None);

  // Ends a wait in progress (the window is closing).
  void dismiss();

  QString titleText() const;
  QColor titleColour() const;
  QString messageText() const;
  int shownIconIndex() const { return iconIndex_; }
  bool confirmFlag() const { return confirmFlag_; }
  // Continue pressed: the caller's reaction runs before the panel hides.
  void setContinueAction(std::function<void()> action) { continueAction_ = std::move(action); }

 private:
  void hideAll();

  MessagePanelStyle style_;
  QLabel* title_;
  QLabel* icon_;
  QTextEdit* text_;
  QPushButton* close_;
  QWidget* confirmRow_;
  QWidget* continueRow_;
  bool confirmFlag_ = false;
  int iconIndex_ = -1;
  bool waiting_ = false;
  std::function<void()> continueAction_;
};

}  // namespace orv
