// Keyboard use of a view tree: Tab order through the host, Enter and Space
// on buttons and links, the focus mark that stays hidden until the
// keyboard is used, and what screen readers are told about each view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/views/recording_views.h"
#include "views/arv_host.h"
#include "views/classic_button.h"
#include "views/hyper_link.h"
#include "views/progress_bar.h"
#include "views/static_text.h"

namespace halcyte {
namespace ui {
namespace {

using testing::EventLog;
using testing::Place;
using testing::RecordingHost;
using testing::RecordingView;

KeyEvent Key(int type, int key) {
  KeyEvent e;
  e.type = type;
  e.key = key;
  return e;
}

// Six stops a .. f in a row, the last two inside a container that can be
// hidden as a whole; p is a view outside the tab order.
class TabOrderTest : public ::testing::Test {
 protected:
  // The host is 400 wide so every frame fits. The box spans 120..220 and holds e and f at
  // box-local positions, so hiding the box hides both without touching their own flags. p is
  // placed in the tree but left out of SetTabOrder.
  void SetUp() override {
    host.SetSize(400, 100);
    Place(&host, &a, 0, 0, 20, 20);
    Place(&host, &b, 30, 0, 20, 20);
    Place(&host, &c, 60, 0, 20, 20);
    Place(&host, &d, 90, 0, 20, 20);
    Place(&host, &box, 120, 0, 100, 40);
    Place(&box, &e, 0, 0, 20, 20);
    Place(&box, &f, 30, 0, 20, 20);
    Place(&host, &p, 300, 0, 20, 20);
    host.SetTabOrder({&a, &b, &c, &d, &e, &f});
  }
  // Maps a letter from the case strings to its view: 'a'..'f' by offset (for example 'c' - 'a' = 2
  // gives &c), 'p' to slot 6 and '-' to nullptr. Callers handle 'x' and '!' themselves before
  // reaching this.
  RecordingView* ByName(char n) {
    RecordingView* all[] = {&a, &b, &c, &d, &e, &f, &p};
    return n == '-' ? nullptr : all[n == 'p' ? 6 : n - 'a'];
  }

  // Members are built in declaration order, so the log exists before the host and views that keep
  // a pointer to it, and it is destroyed after them.
  EventLog log;
  RecordingHost host{&log};
  RecordingView a{"a", &log}, b{"b", &log}, c{"c", &log}, d{"d", &log};
  RecordingView box{"box", &log}, e{"e", &log}, f{"f", &log}, p{"p", &log};
};

struct TabCase {
  const char* name;
  const char* hidden;     // views hidden ('x': the container of e and f)
  const char* disabled;   // views disabled
  // Views whose focusable flag is cleared for the case.
  const char* unfocusable;
  const char* history;    // the tab stop focused before, then the focus ('-' none)
  bool backward;
  char expected;          // the focus afterwards
  bool moved;             // FocusNext's result
};

// Example traces: "skips a hidden container" hides the box, so from d the forward walk passes e
// and f and wraps to a. In "from a view outside the order", b is the last tab stop and p then
// takes the focus; the expected c shows the walk continues from the remembered tab stop, not from
// p. With no usable stop, FocusNext returns false and leaves the focus as it was.
const TabCase kTabCases[] = {
    {"next", "", "", "", "b", false, 'c', true},
    {"previous", "", "", "", "c", true, 'b', true},
    {"wraps forward", "", "", "", "f", false, 'a', true},
    {"wraps backward", "", "", "", "a", true, 'f', true},
    {"skips hidden", "c", "", "", "b", false, 'd', true},
    {"skips disabled", "", "c", "", "b", false, 'd', true},
    {"skips unfocusable", "", "", "c", "b", false, 'd', true},
    {"skips a hidden container", "x", "", "", "d", false, 'a', true},
    {"backward over a hidden container", "x", "", "", "a", true, 'd', true},
    {"first without a focus", "", "", "", "-", false, 'a', true},
    {"last without a focus", "", "", "", "-", true, 'f', true},
    {"first stop shown", "ab", "", "", "-", false, 'c', true},
    {"from a view outside the order", "", "", "", "bp", false, 'c', true},
    {"from a stop hidden while focused", "", "", "", "c!", false, 'd', true},
    {"the only stop keeps it", "abcdf", "", "", "e", false, 'e', true},
    {"no stop at all", "abcdx", "", "", "-", false, '-', false},
};

// The fixture is shared by every row, so each row first restores all flags and the focus before
// applying its own setup.
TEST_F(TabOrderTest, Table) {
  for (const TabCase& t : kTabCases) {
    SCOPED_TRACE(t.name);
    for (RecordingView* v : {&a, &b, &c, &d, &e, &f, &p}) {
      v->SetVisible(true);
      v->SetEnabled(true);
      v->SetFocusable(true);
    }
    box.SetVisible(true);
    host.SetFocus(nullptr);
    host.SetTabOrder({&a, &b, &c, &d, &e, &f});  // forgets the history
    // History is replayed before any flag is applied, so every SetFocus here runs against a tree
    // that is fully visible, enabled and focusable. A '!' hides whichever view holds the focus at
    // that moment.
    for (const char* h = t.history; *h; ++h) {
      if (*h == '!') {
        host.focus()->SetVisible(false);  // hidden after taking the focus
      } else if (*h != '-') {
        host.SetFocus(ByName(*h));
      }
    }
    for (const char* h = t.hidden; *h; ++h) {
      if (*h == 'x') {
        box.SetVisible(false);
      } else {
        ByName(*h)->SetVisible(false);
      }
    }
    for (const char* h = t.disabled; *h; ++h) ByName(*h)->SetEnabled(false);
    for (const char* h = t.unfocusable; *h; ++h) ByName(*h)->SetFocusable(false);
    // Kept so that an expected '-' can check the focus is left exactly as it was.
    ArvView* before = host.focus();
    EXPECT_EQ(t.moved, host.FocusNext(t.backward));
    if (t.expected == '-') {
      EXPECT_EQ(before, host.focus());
    } else {
      EXPECT_EQ(ByName(t.expected), host.focus());
      EXPECT_TRUE(ByName(t.expected)->focused());
    }
  }
}

// Detaching the focused stop clears the host's tab focus and drops c from the order. The next
// forward move then starts at the first stop, as it does when nothing is focused.
TEST_F(TabOrderTest, AViewLeavingTheTreeLeavesTheOrder) {
  host.SetFocus(&c);
  c.Detach();
  EXPECT_EQ(nullptr, host.tab_focus());
  EXPECT_EQ((std::vector<ArvView*>{&a, &b, &d, &e, &f}), host.tab_order());
  EXPECT_TRUE(host.FocusNext(false));
  EXPECT_EQ(&a, host.focus());
}

// The sequence yields b, then c from FocusNext, then nullptr from KillFocus, then c again, then
// nullptr: one notification per change, five in all.
TEST_F(TabOrderTest, TheListenerHearsEveryFocusChange) {
  struct Recorder {
    void Changed(ArvHost*, ArvView* v) { seen.push_back(v); }
    std::vector<ArvView*> seen;
  } recorder;
  ArvHostAdapter<Recorder> adapter;
  adapter.target = &recorder;
  adapter.onHostFocusChanged = &Recorder::Changed;
  host.SetListener(&adapter);
  host.SetFocus(&b);
  host.FocusNext(false);
  host.KillFocus(&c);
  host.SetFocus(&c);
  host.SetFocus(nullptr);
  EXPECT_EQ((std::vector<ArvView*>{&b, &c, nullptr, &c, nullptr}), recorder.seen);
  // The adapter and recorder are locals, while the host is a fixture member that outlives them.
  // Clearing the listener keeps the host from pointing at them after this scope ends.
  host.SetListener(nullptr);
}

// ---- Enter and Space ----

struct Clicks {
  // Both counters are shared between the two views' adapters; the link's two int arguments are
  // ignored.
  void Button(ArvButton*) { ++buttons; }
  void Link(HyperLink*, int, int) { ++links; }
  int buttons = 0;
  int links = 0;
};

struct KeyCase {
  const char* name;
  int type;
  int key;
  bool hidden;
  bool disabled;
  int clicks;  // expected, for the button and for the link alike
};

// Only a plain Enter or Space key-down on a visible, enabled view should click. Modifier bits
// OR-ed into the key code, a key-up, or another key all give zero clicks.
const KeyCase kKeyCases[] = {
    {"Enter", tessar::sys::kKeyDown, kArvKeyReturn, false, false, 1},
    {"Space", tessar::sys::kKeyDown, kArvKeySpace, false, false, 1},
    {"key up", tessar::sys::kKeyUp, kArvKeyReturn, false, false, 0},
    {"Shift+Enter", tessar::sys::kKeyDown, kArvKeyReturn | tessar::sys::kKeyShift, false, false, 0},
    {"Alt+Space", tessar::sys::kKeyDown, kArvKeySpace | tessar::sys::kKeyAlt, false, false, 0},
    {"another key", tessar::sys::kKeyDown, 'A', false, false, 0},
    {"hidden", tessar::sys::kKeyDown, kArvKeyReturn, true, false, 0},
    {"disabled", tessar::sys::kKeyDown, kArvKeySpace, false, true, 0},
};

// Each row builds a fresh host and fresh views, so the counts start at zero. Each view receives
// one key, so 1 or 0 is expected per view.
TEST(ActivationKeys, PressButtonsAndLinksAsAClickWould) {
  for (const KeyCase& k : kKeyCases) {
    SCOPED_TRACE(k.name);
    EventLog log;
    RecordingHost host(&log);
    host.SetSize(300, 100);
    ClassicButton button;
    HyperLink link;
    Place(&host, &button, 0, 0, 100, 30);
    Place(&host, &link, 0, 40, 100, 20);
    link.SetText(L"retry");
    // Gives the link a range covering the first four characters; the next test shows a link
    // without a range has no action.
    ASSERT_TRUE(link.AddLink(0, 4, nullptr));
    Clicks clicks;
    ArvButtonAdapter<Clicks> buttonAdapter;
    buttonAdapter.target = &clicks;
    buttonAdapter.onButtonClick = &Clicks::Button;
    HyperLinkAdapter<Clicks> linkAdapter;
    linkAdapter.target = &clicks;
    linkAdapter.onLinkClick = &Clicks::Link;
    button.listener = &buttonAdapter;
    link.listener = &linkAdapter;

    // Each view is focused and the key is sent to the host, which delivers it to the focus. The
    // host reports the key as handled in every row, so the click counts, not the return value,
    // show whether the key acted.
    for (ArvView* v : {static_cast<ArvView*>(&button), static_cast<ArvView*>(&link)}) {
      host.SetFocus(v);
      // Hiding or disabling comes after SetFocus, so the focus is held by a view that must then
      // refuse to act.
      if (k.hidden) v->SetVisible(false);
      if (k.disabled) v->SetEnabled(false);
      KeyEvent e = Key(k.type, k.key);
      EXPECT_TRUE(host.OnKeyEvent(e));
    }
    EXPECT_EQ(k.clicks, clicks.buttons);
    EXPECT_EQ(k.clicks, clicks.links);
    // The default action follows the same rules as the keys.
    EXPECT_EQ(k.hidden || k.disabled ? false : true, button.DoDefaultAction());
    EXPECT_EQ(k.hidden || k.disabled ? false : true, link.DoDefaultAction());
    // Both views leave the host before this iteration's locals are destroyed.
    button.Detach();
    link.Detach();
  }
}

TEST(ActivationKeys, ALinkWithoutALinkRangeHasNoAction) {
  HyperLink link;
  link.SetSize(100, 20);
  link.SetText(L"terms");
  EXPECT_FALSE(link.DoDefaultAction());
  EXPECT_TRUE(link.AddLink(0, 4, nullptr));
  EXPECT_TRUE(link.DoDefaultAction());
}

// ---- Focus mark ----

class WhiteHost : public ArvHost {
 public:
  // Fills the whole host white over the black erase in Render, so any pixel that is not white must
  // come from the focus mark.
  void OnDraw(Canvas& canvas) override {
    ui::Paint fill;
    fill.SetColor(0xFFFFFFFFu);
    canvas.DrawRect(Rect::MakeXYWH(0, 0, static_cast<float>(width()), static_cast<float>(height())),
                    fill);
  }
};

// Draws nothing, so the focus mark is the only thing that can change the picture around it.
class Box : public ArvView {
 public:
  void OnDraw(Canvas&) override {}
};

// The canvas sits in its own scope and is gone before the pixels are read. Pixels are returned row
// by row, at index y * width + x.
std::vector<uint32_t> Render(ArvHost& host) {
  Bitmap bitmap;
  bitmap.Allocate(host.width(), host.height());
  bitmap.EraseColor(0xFF000000u);
  {
    Canvas canvas(bitmap);
    host.Paint(canvas, IRect::MakeWH(host.width(), host.height()));
  }
  std::vector<uint32_t> pixels;
  for (int y = 0; y < host.height(); ++y)
    for (int x = 0; x < host.width(); ++x) pixels.push_back(bitmap.GetPixel(x, y));
  return pixels;
}

// The box covers 20..40 by 10..30. The mark lies two pixels outside it, giving the invalidated
// rectangle 18,8 to 42,32. Its corner pixel is marked while the next one is white (dotted), the
// inside stays white, and so does a point left of the mark.
TEST(FocusMark, HiddenUntilTheKeyboardIsUsedThenAroundTheFocus) {
  WhiteHost host;
  host.SetSize(60, 40);
  Box box;
  Place(&host, &box, 20, 10, 20, 20);
  host.SetTabOrder({&box});
  const std::vector<uint32_t> plain = Render(host);

  host.SetFocus(&box);
  EXPECT_EQ(plain, Render(host)) << "a focus alone (the mouse's) draws no mark";

  struct Recorder {
    void Invalidated(ArvHost*, const IRect& r) { rects.push_back(r); }
    std::vector<IRect> rects;
  } recorder;
  ArvHostAdapter<Recorder> adapter;
  adapter.target = &recorder;
  adapter.onHostInvalidate = &Recorder::Invalidated;
  host.SetListener(&adapter);
  host.SetFocusMarks(true);
  ASSERT_EQ(1u, recorder.rects.size());
  EXPECT_EQ(IRect::MakeLTRB(18, 8, 42, 32), recorder.rects[0]);  // the mark's area

  const std::vector<uint32_t> marked = Render(host);
  // Index into the 60-pixel-wide host render.
  auto at = [&](const std::vector<uint32_t>& px, int x, int y) { return px[y * 60 + x]; };
  EXPECT_EQ(ArvHost::kFocusMarkColor, at(marked, 18, 8));   // dotted: every other pixel
  EXPECT_EQ(0xFFFFFFFFu, at(marked, 19, 8));
  EXPECT_EQ(ArvHost::kFocusMarkColor, at(marked, 18, 30)); // left edge
  EXPECT_EQ(0xFFFFFFFFu, at(marked, 30, 20));              // nothing inside
  EXPECT_EQ(0xFFFFFFFFu, at(marked, 10, 20));              // nothing outside

  // The marks stay on while the focused box is hidden. Turning them off then gives the same
  // picture, so the hidden focus drew no mark.
  box.SetVisible(false);
  const std::vector<uint32_t> hiddenMarked = Render(host);
  host.SetFocusMarks(false);
  EXPECT_EQ(Render(host), hiddenMarked) << "a hidden focus has no mark";
  host.SetListener(nullptr);
}

// ---- What screen readers are told ----

TEST(AccessibleViews, RolesNamesAndValues) {
  // One button is named by its caption, the other by accessibleName alone. The static text's
  // accessibleName gives the full path while the shown text is shortened. A plain Box has no role.
  ClassicButton install;
  install.caption = L"立即安装";
  ClassicButton close;
  close.accessibleName = L"关闭";
  HyperLink link;
  link.SetSize(100, 20);
  link.SetText(L"更改");
  StaticText text;
  text.SetText(L"安装至 C:\\Program...");
  text.accessibleName = L"安装至 C:\\Program Files\\TollivoManager";
  ProgressBar bar;
  bar.maximum = 10000;
  Box plain;

  EXPECT_EQ(kArvRolePushButton, install.AccessibleRole());
  EXPECT_EQ(kArvRoleLink, link.AccessibleRole());
  EXPECT_EQ(kArvRoleStaticText, text.AccessibleRole());
  EXPECT_EQ(kArvRoleProgressBar, bar.AccessibleRole());
  EXPECT_EQ(kArvRoleNone, plain.AccessibleRole());

  EXPECT_EQ(L"立即安装", install.AccessibleName());
  EXPECT_EQ(L"关闭", close.AccessibleName());
  EXPECT_EQ(L"更改", link.AccessibleName());
  EXPECT_EQ(L"安装至 C:\\Program Files\\TollivoManager", text.AccessibleName());

  // The rows show the percentage is truncated, not rounded, and clamped to 0..100. With maximum
  // 10000, 99 gives 0.99 and so "0%", 4299 gives "42%", 9999 gives "99%", and 12000 and -5 clamp
  // to "100%" and "0%".
  struct Row {
    int value;
    const wchar_t* shown;
  } rows[] = {{0, L"0%"}, {99, L"0%"}, {4299, L"42%"}, {9999, L"99%"}, {10000, L"100%"},
              {12000, L"100%"}, {-5, L"0%"}};
  for (const Row& r : rows) {
    bar.value = r.value;
    EXPECT_EQ(r.shown, bar.AccessibleValue()) << r.value;
  }
  // A button carries no value, so it reports an empty string.
  EXPECT_EQ(L"", install.AccessibleValue());
}

}  // namespace
}  // namespace ui
}  // namespace halcyte
