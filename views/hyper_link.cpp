/*
 * Lays text out into runs, splits runs into link pieces and maps pointer, key and paint events
 * onto them. SetText fills lines_, one run per line in view coordinates, and the bounds used for
 * hit testing. AddLink then replaces the runs it covers with plain and link pieces in place,
 * keeping text order. Pointer events set hoverId_, pressed_ and pressStartedOnLink_, and DrawRuns
 * reads them to pick each run's colour and underline.
 */
#include "views/hyper_link.h"

#include <cmath>

namespace halcyte {
namespace ui {

namespace {

// The colour's own alpha is scaled by |alpha| and truncated: 200 with 128 gives 100.
uint8_t ScaleAlpha(uint32_t color, uint8_t alpha) {
  return static_cast<uint8_t>((color >> 24) * (alpha / 255.0));
}

bool RunContains(const HyperLink::Run& r, int index) { return r.first <= index && index <= r.last; }

}  // namespace

HyperLink::HyperLink()
    : pointerInside_(0),
      pressed_(0),
      pressStartedOnLink_(0),
      lineCount_(0),
      hoverId_(-1),
      pressedId_(-1),
      notifyArg1_(0),
      notifyArg2_(0),
      runUnderPointer_(-1),
      cursorKind_(kArvCursorArrow),
      bounds_(IRect::MakeEmpty()) {}

// A reversed range measures 0, such as the text before a link that starts at a run's first
// character.
float HyperLink::Width(const Paint& paint, int first, int last) const {
  if (last < first) return 0;
  return paint.MeasureText(text_.data() + first, static_cast<size_t>(last - first + 1));
}

void HyperLink::SetText(const wchar_t* text) {
  runs_.clear();
  targets_.clear();
  lines_.clear();
  text_ = text ? text : L"";
  Paint paint = style.MakePaint();
  // Once filled in here, textRect is no longer empty, so later SetText calls keep it even after
  // the view is resized.
  if (textRect.IsEmpty()) textRect = IRect::MakeLTRB(2, 0, width() - 2, height());

  // Break between any two characters; U+000A ends a line and is not drawn.
  int length = static_cast<int>(text_.size());
  int available = textRect.right - textRect.left;
  int begin = 0;
  int d = 0;
  for (int i = 0; i < length; ++i) {
    // The line ends before the U+000A and the next starts after it. Because begin then passes i,
    // the width measured below is 0 and no break can happen at this character.
    if (text_[i] == L'\n') {
      lines_.push_back(Line{begin, i - 1});
      begin = i + 1;
    }
    d = static_cast<int>(Width(paint, begin, i));
    // A character wider than the whole rectangle stays on its own line
    // instead of leaving an empty line before it.
    if (d > available && i > begin) {
      lines_.push_back(Line{begin, i - 1});
      begin = i;
      d = static_cast<int>(Width(paint, i, i));
    }
  }
  // d is the tail's width. A text ending in U+000A leaves it 0, so no empty last line is added.
  if (length > 0 && d != 0) lines_.push_back(Line{begin, length - 1});

  lineCount_ = static_cast<int32_t>(lines_.size());
  FontMetrics m;
  paint.GetFontMetrics(&m);
  float lineHeight = m.bottom - m.top;
  float block = lineCount_ * lineHeight + (lineCount_ - 1) * lineSpacing;
  float top = (textRect.top + (textRect.bottom - textRect.top) / 2) - block / 2;

  Rect all = Rect::MakeLTRB(0, 0, 0, 0);
  for (const Line& line : lines_) {
    float w = Width(paint, line.first, line.last);
    float left = static_cast<float>(textRect.left);
    if (style.alignment == 1) left = textRect.left + (textRect.Width() - w) / 2;
    if (style.alignment == 2) left = textRect.right - w;
    Run run{line.first, line.last, -1, -1, left, top, left + w, top + lineHeight};
    runs_.push_back(run);
    all.Join(Rect::MakeLTRB(run.left, run.top, run.right, run.bottom));
    top += lineHeight + lineSpacing;
  }
  bounds_ = all.IsEmpty() ? IRect::MakeEmpty() : all.Round();
  Invalidate();
}

bool HyperLink::AddLink(int first, int last, const char* target) {
  if (first < 0 || last < first || last >= static_cast<int>(text_.size())) return false;
  int count = static_cast<int>(runs_.size());
  int start = -1;
  // The run holding |first| is searched from the back and the run holding |last| forwards from it.
  // A character in no run, such as a U+000A, fails the call.
  for (int k = count - 1; k >= 0; --k) {
    if (RunContains(runs_[k], first)) {
      start = k;
      break;
    }
  }
  if (start < 0) return false;
  int end = start;
  while (end < count && !RunContains(runs_[end], last)) ++end;
  if (end >= count) return false;
  for (int k = start; k <= end; ++k) {
    if (runs_[k].linkId >= 0) return false;
  }

  std::string name = target ? target : "";
  int targetIndex = -1;
  // Equal target names share one entry, so each name appears once in targets_.
  for (size_t t = 0; t < targets_.size(); ++t) {
    if (targets_[t] == name) {
      targetIndex = static_cast<int>(t);
      break;
    }
  }
  if (targetIndex < 0) {
    targets_.push_back(name);
    targetIndex = static_cast<int>(targets_.size()) - 1;
  }
  // With 3 runs, a link inside one run leaves 5 runs, so the next link gets id 5. A link covering
  // a whole run keeps the count at 3 and reuses id 3.
  int id = count;  // links that split nothing share an id

  Paint paint = style.MakePaint();
  float textSize = static_cast<float>(style.size);
  std::vector<Run> pieces;
  for (int k = start; k <= end; ++k) {
    const Run& r = runs_[k];
    float top = r.top;
    // Split pieces are style.size high from the run's top, not the line height that SetText used.
    float bottom = top + textSize;
    if (k == start && first > r.first) {
      float w = Width(paint, r.first, first - 1);
      pieces.push_back(Run{r.first, first - 1, -1, -1, r.left, top, r.left + w, bottom});
    }
    if (start == end) {
      float left = r.left + Width(paint, r.first, first - 1);
      pieces.push_back(
          Run{first, last, id, targetIndex, left, top, left + Width(paint, first, last), bottom});
    } else if (k < end) {
      int from = k == start ? first : r.first;
      // In the first run of a link that spans runs, the link piece is measured back from the run's
      // right edge.
      float left = r.right - Width(paint, from, r.last);
      pieces.push_back(Run{from, r.last, id, targetIndex, left, top, r.right, bottom});
    } else {
      pieces.push_back(Run{r.first, last, id, targetIndex, r.left, top,
                           r.left + Width(paint, r.first, last), bottom});
    }
    if (k == end && last < r.last) {
      float left = r.left + Width(paint, r.first, last);
      pieces.push_back(Run{last + 1, r.last, -1, -1, left, top, r.right, bottom});
    }
  }
  runs_.erase(runs_.begin() + start, runs_.begin() + end + 1);
  runs_.insert(runs_.begin() + start, pieces.begin(), pieces.end());
  Invalidate();
  return true;
}

// A binary search on the runs' tops stops at a run whose line holds y. A forward scan from the
// lower bound then tests runs starting at or above y. The final test is half-open, so a point
// exactly on a run's bottom edge misses that run.
int HyperLink::LinkAt(int x, int y) {
  float fx = static_cast<float>(x);
  float fy = static_cast<float>(y);
  int lo = 0;
  int hi = static_cast<int>(runs_.size()) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const Run& r = runs_[mid];
    if (r.top <= fy && fy <= r.bottom) break;  // on this run's line
    if (fy < r.top) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  for (int k = lo; k < static_cast<int>(runs_.size()) && fy >= runs_[k].top; ++k) {
    const Run& r = runs_[k];
    if (fx >= r.left && fx < r.right && fy >= r.top && fy < r.bottom) {
      runUnderPointer_ = k;
      return r.linkId;
    }
  }
  runUnderPointer_ = -1;
  return -1;
}

bool HyperLink::HitTestPoint(int x, int y) {
  // Negative coordinates become large unsigned values and so fall outside bounds whose edges are
  // not negative.
  unsigned ux = static_cast<unsigned>(x);
  unsigned uy = static_cast<unsigned>(y);
  return static_cast<unsigned>(bounds_.left) <= ux && ux < static_cast<unsigned>(bounds_.right) &&
         static_cast<unsigned>(bounds_.top) <= uy && uy < static_cast<unsigned>(bounds_.bottom);
}

void HyperLink::OnMouseMove(MouseEvent& event) {
  int id = LinkAt(event.x, event.y);
  pointerInside_ = 1;
  // Nothing happens while the pointer stays over the same link or the same gap. Moving from one
  // link to another sends a leave, then an enter, and clears pressed_.
  if (id == hoverId_) return;
  int old = hoverId_;
  hoverId_ = id;
  if (old >= 0) {
    cursorKind_ = kArvCursorArrow;
    if (listener) listener->OnLinkLeave(this, notifyArg1_, notifyArg2_);
  }
  if (id >= 0) {
    cursorKind_ = kArvCursorHand;
    if (listener) listener->OnLinkEnter(this, notifyArg1_, notifyArg2_);
  }
  pressed_ = 0;
  Invalidate();
}

void HyperLink::OnMouseDown(MouseEvent& event) {
  if (event.button != tessar::sys::kMouseLeft) return;
  SetCapture(this);
  if (IsEnabled()) PressAt(event.x, event.y);
  // pressStartedOnLink_ needs an earlier mouse move (pointerInside_) as well as a press on a link.
  // pressedId_ then keeps the hovered id for DrawRuns.
  if (pointerInside_ && pressed_) {
    pressStartedOnLink_ = 1;
    pressedId_ = hoverId_;
  }
}

void HyperLink::OnMouseUp(MouseEvent& event) {
  if (event.button != tessar::sys::kMouseLeft) return;
  ReleaseCapture(this);
  if (IsEnabled()) ReleaseAt(event.x, event.y);
  pressStartedOnLink_ = 0;
}

void HyperLink::PressAt(int x, int y) {
  if (!pressed_ && LinkAt(x, y) >= 0) {
    pressed_ = 1;
    Invalidate();
  }
}

void HyperLink::ReleaseAt(int x, int y) {
  // Moving onto another link clears |pressed_|; the press that started on
  // a link still counts, so releasing over any link is a click.
  bool click = (pressed_ || pressStartedOnLink_) && LinkAt(x, y) >= 0;
  pressed_ = 0;
  Invalidate();
  if (click && listener) listener->OnLinkClick(this, notifyArg1_, notifyArg2_);
}

void HyperLink::OnMouseLeave() {
  ArvView::OnMouseLeave();
  pointerInside_ = 0;
  pressed_ = 0;
  pressStartedOnLink_ = 0;
  cursorKind_ = kArvCursorArrow;
  hoverId_ = -1;
  pressedId_ = -1;
  Invalidate();
}

void HyperLink::OnDraw(Canvas& canvas) {
  DrawBackground(canvas);
  DrawRuns(canvas);
}

void HyperLink::DrawBackground(Canvas& canvas) {
  Rect whole = Rect::MakeXYWH(0, 0, static_cast<float>(width()), static_cast<float>(height()));
  Paint fill;
  fill.SetColor(backgroundColor);
  // Only alpha mode 1 scales the background, and a fill with zero alpha is skipped.
  if (alphaMode == 1) fill.SetAlpha(ScaleAlpha(backgroundColor, alpha));
  if (fill.GetAlpha() != 0) canvas.DrawRect(whole, fill);
  if ((borderColor >> 24) != 0) {
    Paint border;
    border.SetColor(borderColor);
    border.SetStyle(Paint::kStroke_Style);
    border.SetStrokeWidth(1.5f);
    canvas.DrawRect(whole, border);
  }
}

void HyperLink::DrawRuns(Canvas& canvas) {
  if (text_.empty()) return;
  Paint paint = style.MakePaint();
  paint.SetTextAlign(Paint::kLeft_Align);
  uint8_t a = ScaleAlpha(style.color, alpha);
  FontMetrics m;
  paint.GetFontMetrics(&m);
  for (const Run& run : runs_) {
    if (run.last < run.first) continue;
    uint32_t color;
    bool underline;
    // Colour priority is plain text, then disabled, then the hovered link while pressed, then the
    // hovered link (or, during a press begun on a link, the pressed link), else the normal link
    // colour.
    if (run.linkId < 0) {
      color = textColor;
      underline = style.underline != 0;
    } else if (!IsEnabled()) {
      color = disabledLinkColor;
      underline = false;
    } else if (pressed_ && run.linkId == hoverId_) {
      color = pressedLinkColor;
      underline = underlineActive != 0;
    } else if ((!pressStartedOnLink_ && run.linkId == hoverId_) ||
               (pressStartedOnLink_ && run.linkId == pressedId_)) {
      color = hoverLinkColor;
      underline = underlineActive != 0;
    } else {
      color = linkColor;
      underline = false;
    }
    paint.SetColor(color);
    // Modes 0 and 1 replace each colour's alpha with the style colour's alpha scaled by |alpha|;
    // the default mode 2 keeps the colour's own alpha.
    if (alphaMode == 0 || alphaMode == 1) paint.SetAlpha(a);
    paint.SetUnderline(underline);
    // Because top is negative, run.top - m.top puts the font's top at the run's top.
    canvas.DrawString(text_.data() + run.first, static_cast<size_t>(run.last - run.first + 1),
                      run.left, run.top - m.top, paint);
  }
}

bool HyperLink::OnKeyEvent(KeyEvent& event) {
  if (IsActivationKey(event)) DoDefaultAction();
  return true;
}

bool HyperLink::DoDefaultAction() {
  if (!IsShown() || !IsEnabled()) return false;
  bool linked = false;
  for (const Run& r : runs_) linked = linked || r.linkId >= 0;
  if (!linked) return false;
  // The listener gets only the notification arguments, the same ones a mouse click on any link
  // sends.
  if (listener) listener->OnLinkClick(this, notifyArg1_, notifyArg2_);
  return true;
}

std::wstring HyperLink::AccessibleName() const {
  return accessibleName.empty() ? text_ : accessibleName;
}

}  // namespace ui
}  // namespace halcyte
