// Drawing and routing at more than 96 DPI: the scale arithmetic, the host's
// window edges (paint, pointer, repaint requests), text rendered at the
// device size and bitmaps drawn from their double-density pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/views/recording_views.h"
#include "views/arv_host.h"
#include "views/canvas.h"
#include "views/dpi_scale.h"

namespace halcyte {
namespace ui {
namespace {

using tessar::sys::kMouseDown;
using tessar::sys::kMouseEnter;
using tessar::sys::kMouseLeft;
using tessar::sys::kMouseMove;
using testing::EventLog;
using testing::HostListenerRecorder;
using testing::Mouse;
using testing::Place;
using testing::RecordingHost;
using testing::RecordingView;

std::string Text(const IRect& r) {
  char buf[80];
  std::snprintf(buf, sizeof(buf), "{%d,%d,%d,%d}", r.left, r.top, r.right, r.bottom);
  return buf;
}

TEST(DpiScale, LengthsToDevicePixels) {
  struct Case {
    int dpi;
    int layout;
    int device;
  } cases[] = {
      {96, 450, 450},   {96, -7, -7},    {144, 450, 675}, {144, 330, 495}, {192, 450, 900},
      {192, 330, 660},  {120, 450, 563}, {120, 330, 413}, {144, 1, 2},     {144, 3, 5},
      {144, -1, -2},    {144, -3, -5},   {144, 0, 0},     {168, 12, 21},   {0, 450, 450},
      {-144, 450, 450}, {288, 4, 12},    {72, 3, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.device, DpiScale(c.dpi).ToDevice(c.layout))
        << "dpi " << c.dpi << ", layout " << c.layout;
  }
}

TEST(DpiScale, PointerPixelsToLayoutUnits) {
  struct Case {
    int dpi;
    int device;
    int layout;
  } cases[] = {
      {96, 337, 337},  {96, -3, -3},    {144, 0, 0},   {144, 1, 0},     {144, 2, 1},
      {144, 674, 449}, {144, 675, 450}, {144, -1, -1}, {144, -2, -2},   {144, -3, -2},
      {192, 899, 449}, {192, 900, 450}, {192, -1, -1}, {120, 562, 449}, {120, 563, 450},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.layout, DpiScale(c.dpi).ToLayout(c.device))
        << "dpi " << c.dpi << ", device " << c.device;
  }
}

TEST(DpiScale, RectanglesRoundOutwards) {
  struct Case {
    int dpi;
    IRect in;
    IRect toDevice;
    IRect toLayout;
  } cases[] = {
      {96, IRect::MakeLTRB(-3, 1, 7, 9), IRect::MakeLTRB(-3, 1, 7, 9),
       IRect::MakeLTRB(-3, 1, 7, 9)},
      {144, IRect::MakeLTRB(1, 1, 3, 3), IRect::MakeLTRB(1, 1, 5, 5), IRect::MakeLTRB(0, 0, 2, 2)},
      {144, IRect::MakeLTRB(60, 220, 390, 252), IRect::MakeLTRB(90, 330, 585, 378),
       IRect::MakeLTRB(40, 146, 260, 168)},
      {192, IRect::MakeLTRB(-1, 0, 1, 1), IRect::MakeLTRB(-2, 0, 2, 2),
       IRect::MakeLTRB(-1, 0, 1, 1)},
      {120, IRect::MakeLTRB(0, 0, 450, 330), IRect::MakeLTRB(0, 0, 563, 413),
       IRect::MakeLTRB(0, 0, 360, 264)},
  };
  for (const Case& c : cases) {
    DpiScale s(c.dpi);
    EXPECT_EQ(Text(c.toDevice), Text(s.ToDevice(c.in))) << "dpi " << c.dpi << " " << Text(c.in);
    EXPECT_EQ(Text(c.toLayout), Text(s.ToLayout(c.in))) << "dpi " << c.dpi << " " << Text(c.in);
  }
}

// A host at 192 DPI: the views' geometry stays in layout units, the window
// edges are device pixels.
class ScaledHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.SetDpi(192);
    host.SetSize(200, 100);
    host.SetListener(&listener.adapter);
    Place(&host, &a, 10, 10, 50, 50);
    MouseEvent enter = Mouse(kMouseEnter, 0, 0);
    host.DispatchWindowMouseEvent(enter);
    log.Clear();
    listener.invalidations.clear();
  }

  EventLog log;
  HostListenerRecorder listener{&log};
  RecordingHost host{&log};
  RecordingView a{"a", &log};
};

TEST_F(ScaledHostTest, PointerIsHitTestedInLayoutUnits) {
  struct Case {
    int x, y;  // device pixels
    bool onA;  // inside a's 10..60 square
    int localX, localY;
  } cases[] = {
      {19, 19, false, 0, 0},   {20, 20, true, 0, 0},   {21, 21, true, 0, 0},
      {119, 40, true, 49, 10}, {120, 40, false, 0, 0}, {300, 150, false, 0, 0},
  };
  for (const Case& c : cases) {
    a.events.clear();
    MouseEvent move = Mouse(kMouseMove, c.x, c.y);
    EXPECT_TRUE(host.DispatchWindowMouseEvent(move));
    if (c.onA) {
      ASSERT_EQ(1u, a.events.size()) << c.x << "," << c.y;
      EXPECT_EQ(c.localX, a.events[0].x) << c.x << "," << c.y;
      EXPECT_EQ(c.localY, a.events[0].y) << c.x << "," << c.y;
    } else {
      EXPECT_TRUE(a.events.empty()) << c.x << "," << c.y;
    }
  }
  // The background's own events (a press there drags the window) arrive in
  // layout units too.
  listener.mouse.clear();
  MouseEvent down = Mouse(kMouseDown, 380, 190, kMouseLeft);
  host.DispatchWindowMouseEvent(down);
  ASSERT_EQ(1u, listener.mouse.size());
  EXPECT_EQ(190, listener.mouse[0].x);
  EXPECT_EQ(95, listener.mouse[0].y);
}

TEST_F(ScaledHostTest, RepaintRequestsAreInDevicePixels) {
  a.Invalidate();
  ASSERT_EQ(1u, listener.invalidations.size());
  EXPECT_EQ(Text(IRect::MakeLTRB(20, 20, 120, 120)), Text(listener.invalidations[0]));
}

TEST_F(ScaledHostTest, PaintScalesTheCanvasAndTheDirtyRectangle) {
  Bitmap target;
  ASSERT_TRUE(target.Allocate(400, 200));
  Canvas canvas(target);
  // Device pixels 30..50 hold layout units 15..25: a is drawn, clipped to
  // the layout units the device rectangle touches.
  host.PaintWindow(canvas, IRect::MakeLTRB(31, 31, 49, 49));
  EXPECT_EQ("draw:host draw:a", log.Joined());
  EXPECT_FLOAT_EQ(20.0f, a.drawDx);
  EXPECT_FLOAT_EQ(20.0f, a.drawDy);
  EXPECT_EQ(Text(IRect::MakeLTRB(30, 30, 50, 50)), Text(a.drawClip));
}

// Ink of a bitmap: bounding box and count of pixels darker than mid-grey.
struct Ink {
  IRect box = IRect::MakeEmpty();
  int count = 0;
};

Ink InkOf(const Bitmap& b) {
  Ink ink;
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      uint32_t p = b.GetPixel(x, y);
      if (((p >> 8) & 0xFF) < 128) {
        IRect px = IRect::MakeXYWH(x, y, 1, 1);
        if (ink.count == 0) {
          ink.box = px;
        } else {
          ink.box.Join(px);
        }
        ++ink.count;
      }
    }
  }
  return ink;
}

TEST(ScaledCanvas, TextIsRenderedAtTheDeviceSize) {
  const wchar_t kText[] = L"Install 安装";
  Paint paint;
  paint.SetAntiAlias(true);
  paint.SetTextSize(12);
  // At scale 2 the text is drawn exactly as 24-pixel text at doubled
  // coordinates: the font engine renders the device size, no stretching.
  Bitmap scaled, direct, stretched;
  ASSERT_TRUE(scaled.Allocate(240, 60));
  ASSERT_TRUE(direct.Allocate(240, 60));
  scaled.EraseColor(0xFFFFFFFFu);
  direct.EraseColor(0xFFFFFFFFu);
  {
    Canvas c(scaled);
    c.Scale(2);
    EXPECT_DOUBLE_EQ(2.0, c.GetDeviceScale());
    c.DrawString(kText, wcslen(kText), 5, 20, paint);
  }
  {
    Canvas c(direct);
    Paint big = paint;
    big.SetTextSize(24);
    c.DrawString(kText, wcslen(kText), 10, 40, big);
  }
  Ink s = InkOf(scaled), d = InkOf(direct);
  ASSERT_GT(d.count, 100);
  EXPECT_EQ(Text(d.box), Text(s.box));
  EXPECT_EQ(d.count, s.count);

  // A stretched 12-pixel rendering would be different: its ink grows by
  // four times the 12-pixel count exactly.
  Bitmap small;
  ASSERT_TRUE(small.Allocate(120, 30));
  small.EraseColor(0xFFFFFFFFu);
  {
    Canvas c(small);
    c.DrawString(kText, wcslen(kText), 5, 20, paint);
  }
  EXPECT_NE(4 * InkOf(small).count, s.count);
}

bool Near(uint32_t want, uint32_t got) {
  for (int shift = 0; shift < 32; shift += 8) {
    int d = static_cast<int>((want >> shift) & 0xFF) - static_cast<int>((got >> shift) & 0xFF);
    if (d < -2 || d > 2) return false;
  }
  return true;
}

// A 2 x 2 sprite sheet of two 2 x 1 cells (red above green) with its double
// density copy (blue above yellow, 4 x 4).
void MakeSheet(Bitmap* sheet) {
  ASSERT_TRUE(sheet->Allocate(2, 2));
  {
    Canvas c(*sheet);
    Paint p;
    p.SetColor(0xFFFF0000u);
    c.DrawRect(Rect::MakeLTRB(0, 0, 2, 1), p);
    p.SetColor(0xFF00FF00u);
    c.DrawRect(Rect::MakeLTRB(0, 1, 2, 2), p);
  }
  Bitmap dense;
  ASSERT_TRUE(dense.Allocate(4, 4));
  {
    Canvas c(dense);
    Paint p;
    p.SetColor(0xFF0000FFu);
    c.DrawRect(Rect::MakeLTRB(0, 0, 4, 2), p);
    p.SetColor(0xFFFFFF00u);
    c.DrawRect(Rect::MakeLTRB(0, 2, 4, 4), p);
  }
  Bitmap wrong;
  ASSERT_TRUE(wrong.Allocate(4, 3));
  EXPECT_FALSE(sheet->SetDoubleDensity(wrong));
  EXPECT_FALSE(sheet->HasDoubleDensity());
  EXPECT_TRUE(sheet->SetDoubleDensity(dense));
}

TEST(ScaledCanvas, BitmapsDrawFromTheirDoubleDensityPixels) {
  Bitmap sheet;
  ASSERT_NO_FATAL_FAILURE(MakeSheet(&sheet));
  Bitmap bottom;  // the green cell, and the yellow one of the copy
  ASSERT_TRUE(sheet.ExtractSubset(&bottom, IRect::MakeLTRB(0, 1, 2, 2)));
  ASSERT_TRUE(bottom.HasDoubleDensity());

  struct Case {
    float scale;
    int size;         // device pixels of the target (square)
    uint32_t inside;  // expected colour in the middle of the drawn cell
  } cases[] = {
      {1.0f, 4, 0xFF00FF00u},  // scale 1: the normal pixels
      {2.0f, 8, 0xFFFFFF00u},  // scale 2: the copy, one to one
      {1.5f, 6, 0xFFFFFF00u},  // scale 1.5: the copy, filtered
      {3.0f, 12, 0xFFFFFF00u},
  };
  for (const Case& c : cases) {
    Bitmap target;
    ASSERT_TRUE(target.Allocate(c.size, c.size));
    target.EraseColor(0xFFFFFFFFu);
    {
      Canvas canvas(target);
      canvas.Scale(c.scale);
      canvas.DrawBitmap(bottom, 0, 0, nullptr);
    }
    // The whole pixels the cell covers (2 x 1 units).
    int w = static_cast<int>(2 * c.scale), h = static_cast<int>(1 * c.scale);
    // Every one is the cell's colour (within rounding): no red, blue or
    // white pulled in from the neighbouring cell or the edges by the filter.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        EXPECT_TRUE(Near(c.inside, target.GetPixel(x, y)))
            << "scale " << c.scale << " at " << x << "," << y << ": " << std::hex
            << target.GetPixel(x, y);
      }
    }
    // Below the cell nothing was drawn.
    int below = static_cast<int>(c.scale + 0.999f);
    EXPECT_EQ(0xFFFFFFFFu, target.GetPixel(0, below)) << "scale " << c.scale;
  }
}

}  // namespace
}  // namespace ui
}  // namespace halcyte
