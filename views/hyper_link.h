// HyperLink: the installer's link view. Lays a text out into lines wrapped
// to the width of its text rectangle (between any two characters; U+000A
// ends a line), and turns character ranges into links that change colour
// and underline while hovered or pressed, show a hand pointer and report
// clicks to a HyperLinkListener.
//
// Size the view before SetText (the text rectangle and the line breaks come
// from the size); AddLink calls follow SetText, and a new SetText discards
// all runs, lines and link targets.
//
// Links added while the number of runs is unchanged (whole runs, nothing
// split) share one link id, so hovering either highlights both.
#ifndef HALCYTE_VIEWS_HYPER_LINK_H_
#define HALCYTE_VIEWS_HYPER_LINK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "views/arv_text_style.h"
#include "views/arv_view.h"

namespace halcyte {
namespace ui {

class HyperLink;

// The view's own ArvViewListener notifications do not come here: a
// HyperLink's GetListener() stays null. The two integers are the link's
// notification arguments (always 0 in this product).
class HyperLinkListener : public ArvViewListener {
 public:
  virtual void OnLinkEnter(HyperLink* link, int arg1, int arg2) = 0;
  virtual void OnLinkLeave(HyperLink* link, int arg1, int arg2) = 0;
  virtual void OnLinkClick(HyperLink* link, int arg1, int arg2) = 0;

 protected:
  ~HyperLinkListener() = default;
};

template <class T>
class HyperLinkAdapter : public ArvBaseAdapter<HyperLinkListener, T> {
 public:
  using LinkMethod = void (T::*)(HyperLink* link, int arg1, int arg2);

  void OnLinkEnter(HyperLink* l, int a, int b) override { Call(onLinkEnter, l, a, b); }
  void OnLinkLeave(HyperLink* l, int a, int b) override { Call(onLinkLeave, l, a, b); }
  void OnLinkClick(HyperLink* l, int a, int b) override { Call(onLinkClick, l, a, b); }

  LinkMethod onLinkEnter = nullptr;
  LinkMethod onLinkLeave = nullptr;
  LinkMethod onLinkClick = nullptr;

 private:
  void Call(LinkMethod m, HyperLink* l, int a, int b) {
    if (this->target != nullptr && m != nullptr) (this->target->*m)(l, a, b);
  }
};

class HyperLink : public ArvView {
 public:
  // A piece of one line drawn in one colour; characters first .. last
  // (inclusive), link id -1 for plain text; rectangle in view coordinates.
  struct Run {
    int32_t first;
    int32_t last;
    int32_t linkId;
    int32_t target;  // index into targets()
    float left;
    float top;
    float right;
    float bottom;
  };
  struct Line {
    int32_t first;
    int32_t last;
  };

  HyperLink();

  // Lays |text| out (null = empty) and invalidates.
  void SetText(const wchar_t* text);
  // Makes characters first .. last one link to |target| (null = ""). False,
  // changing nothing, for a reversed or out-of-range range or one that
  // overlaps an existing link.
  bool AddLink(int first, int last, const char* target);
  // The link id under (x, y) in view coordinates, or -1.
  int LinkAt(int x, int y);

  // True only inside the bounds of the laid-out text.
  bool HitTestPoint(int x, int y) override;
  void OnMouseMove(MouseEvent& event) override;
  void OnMouseDown(MouseEvent& event) override;
  void OnMouseUp(MouseEvent& event) override;
  void OnMouseLeave() override;
  int GetCursor() override { return cursorKind_; }
  void OnDraw(Canvas& canvas) override;
  // Enter and Space follow the view's first link.
  bool OnKeyEvent(KeyEvent& event) override;
  // Reports a click on the first link, as a press and release on it would:
  // only while the view is shown and enabled and has a link.
  bool DoDefaultAction() override;
  int AccessibleRole() const override { return kArvRoleLink; }
  std::wstring AccessibleName() const override;

  virtual void PressAt(int x, int y);
  virtual void ReleaseAt(int x, int y);
  virtual void DrawRuns(Canvas& canvas);
  virtual void DrawBackground(Canvas& canvas);

  const std::wstring& text() const { return text_; }
  const std::vector<Run>& runs() const { return runs_; }
  const std::vector<Line>& lines() const { return lines_; }
  const std::vector<std::string>& targets() const { return targets_; }
  int line_count() const { return lineCount_; }
  const IRect& bounds() const { return bounds_; }
  int hovered_link() const { return hoverId_; }
  int pressed_link() const { return pressedId_; }
  bool link_pressed() const { return pressed_ != 0; }
  // Index of the run found by the last LinkAt hit, or -1.
  int run_under_pointer() const { return runUnderPointer_; }

  // Set by the owner; Invalidate() afterwards. textRect and lineSpacing
  // take effect at the next SetText.
  uint32_t pressedLinkColor = 0xFF4D7200u;
  uint32_t linkColor = 0xFF75AE00u;
  uint32_t hoverLinkColor = 0xFF75AE00u;
  uint32_t textColor = 0xFF000000u;
  uint32_t backgroundColor = 0;  // 0: transparent
  uint32_t borderColor = 0;
  uint32_t disabledLinkColor = 0xFF999999u;
  uint8_t underlineActive = 1;
  int32_t lineSpacing = 5;
  IRect textRect = IRect::MakeEmpty();  // empty: (2, 0, w - 2, h) at SetText
  ArvTextStyle style;
  uint8_t alpha = 255;
  int32_t alphaMode = 2;
  HyperLinkListener* listener = nullptr;  // not owned

 private:
  float Width(const Paint& paint, int first, int last) const;

  uint8_t pointerInside_;
  uint8_t pressed_;
  uint8_t pressStartedOnLink_;
  int32_t lineCount_;
  int32_t hoverId_;
  int32_t pressedId_;
  int32_t notifyArg1_;
  int32_t notifyArg2_;
  int32_t runUnderPointer_;
  int32_t cursorKind_;
  std::wstring text_;
  std::vector<std::string> targets_;
  std::vector<Run> runs_;
  std::vector<Line> lines_;
  IRect bounds_;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_HYPER_LINK_H_
