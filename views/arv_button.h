// ArvButton: a clickable view with hot (pointer over it) and pressed
// states and a listener. A click is a left-button press and release both
// inside the button; moving out while pressed clears the pressed look and
// a release outside is no click. The look comes from the installer's
// ClassicButton (views/classic_button.h), which supplies the Draw* steps.
#ifndef HALCYTE_VIEWS_ARV_BUTTON_H_
#define HALCYTE_VIEWS_ARV_BUTTON_H_

#include <cstdint>

#include "views/arv_view.h"

namespace halcyte {
namespace ui {

class ArvButton;

class ArvButtonListener : public ArvViewListener {
 public:
  virtual void OnButtonEnter(ArvButton* button) = 0;
  virtual void OnButtonLeave(ArvButton* button) = 0;
  virtual void OnButtonClick(ArvButton* button) = 0;

 protected:
  ~ArvButtonListener() = default;
};

template <class T>
class ArvButtonAdapter : public ArvBaseAdapter<ArvButtonListener, T> {
 public:
  using ButtonMethod = void (T::*)(ArvButton* button);

  void OnButtonEnter(ArvButton* b) override { Call(onButtonEnter, b); }
  void OnButtonLeave(ArvButton* b) override { Call(onButtonLeave, b); }
  void OnButtonClick(ArvButton* b) override { Call(onButtonClick, b); }

  ButtonMethod onButtonEnter = nullptr;
  ButtonMethod onButtonLeave = nullptr;
  ButtonMethod onButtonClick = nullptr;

 private:
  void Call(ButtonMethod m, ArvButton* b) {
    if (this->target != nullptr && m != nullptr) (this->target->*m)(b);
  }
};

class ArvButton : public ArvView {
 public:
  ArvButton();

  void OnMouseMove(MouseEvent& event) override;
  void OnMouseDown(MouseEvent& event) override;
  void OnMouseUp(MouseEvent& event) override;
  void OnMouseEnter() override;
  void OnMouseLeave() override;
  ArvViewListener* GetListener() override { return listener; }
  void OnDraw(Canvas& canvas) override;
  // Enter and Space click the focused button.
  bool OnKeyEvent(KeyEvent& event) override;
  // The click a mouse press and release inside would give: only while the
  // button is shown and enabled.
  bool DoDefaultAction() override;
  int AccessibleRole() const override { return kArvRolePushButton; }

  // Enabled: pressed, hot or normal look; disabled look otherwise; then
  // the foreground.
  virtual void PaintButton(Canvas& canvas);
  virtual void DrawNormal(Canvas& canvas) = 0;
  virtual void DrawHot(Canvas& canvas) = 0;
  virtual void DrawPressed(Canvas& canvas) = 0;
  virtual void DrawDisabled(Canvas& canvas) = 0;
  virtual void DrawForeground(Canvas& canvas) = 0;

  bool hot() const { return hot_ != 0; }
  bool pressed() const { return pressed_ != 0; }

  // Set by the owner, read by the drawing; the button never changes them.
  uint8_t checked = 0;
  uint8_t checked2 = 0;                   // second checked state (check mode 2)
  int32_t checkMode = 0;                  // 0 plain, 1 two states, 2 three states
  ArvButtonListener* listener = nullptr;  // not owned

 private:
  uint8_t hot_;
  uint8_t pressed_;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_ARV_BUTTON_H_
