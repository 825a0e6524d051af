// Installer widgets and the drawing layer, checked at chosen pixels:
// gradients and hairlines, nine-patch corners, picture states, progress
// bar states, PNG decoding and the GDI-shared back buffer.
#include <gtest/gtest.h>

#include <cairo.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "views/arv_host.h"
#include "views/arv_static_text.h"
#include "views/back_buffer.h"
#include "views/canvas.h"
#include "views/classic_button.h"
#include "views/image.h"
#include "views/progress_bar.h"
#include "views/static_text.h"

namespace halcyte {
namespace ui {
namespace {

// Returns one 8-bit channel of a packed colour: shift 24 gives alpha, 16 red, 8 green and 0 blue,
// so Channel(0x80FF0000, 24) is 0x80 and Channel(0x80FF0000, 16) is 0xFF.
int Channel(uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }

// |actual| within |tolerance| per channel of |expected| (both 0xAARRGGBB).
::testing::AssertionResult ColorNear(uint32_t expected, uint32_t actual, int tolerance) {
  // Alpha, red, green and blue are each compared on their own. A difference exactly equal to the
  // tolerance passes. The first channel outside it fails, and the message prints both whole
  // colours in hex.
  for (int shift : {24, 16, 8, 0}) {
    int d = Channel(expected, shift) - Channel(actual, shift);
    if (d < -tolerance || d > tolerance) {
      char buf[80];
      std::snprintf(buf, sizeof(buf), "expected %08X, got %08X", expected, actual);
      return ::testing::AssertionFailure() << buf;
    }
  }
  return ::testing::AssertionSuccess();
}

// Fills the bitmap with the background before drawing, so any pixel the view leaves alone still
// shows that colour. The tests pick a background that contrasts with what they expect from the
// view. The dirty rectangle covers the whole view.
Bitmap RenderView(ArvView& view, uint32_t background) {
  Bitmap bitmap;
  bitmap.Allocate(view.width(), view.height());
  bitmap.EraseColor(background);
  Canvas canvas(bitmap);
  view.Draw(canvas, IRect::MakeWH(view.width(), view.height()));
  return bitmap;
}

// PNG bytes of |bitmap|, encoded by Cairo (test input for DecodePng).
std::vector<unsigned char> EncodePng(const Bitmap& bitmap) {
  std::vector<unsigned char> out;
  // Cairo calls the captureless lambda once per chunk of encoded bytes, and the lambda appends
  // each chunk to out through the closure pointer. The returned status is not checked, so a failed
  // encode can leave out empty or partial. Callers assert on the result instead.
  cairo_surface_write_to_png_stream(
      bitmap.surface(),
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* v = static_cast<std::vector<unsigned char>*>(closure);
        v->insert(v->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

// A picture of |rows| solid bands of the given colours.
std::vector<unsigned char> BandsPng(int width, const std::vector<uint32_t>& bands, int bandHeight) {
  Bitmap b;
  // Band i covers rows i * bandHeight up to (i + 1) * bandHeight - 1. For example, four bands of
  // 12 at width 12 give a 12 x 48 picture.
  b.Allocate(width, bandHeight * static_cast<int>(bands.size()));
  Canvas canvas(b);
  for (size_t i = 0; i < bands.size(); ++i) {
    Paint p;
    p.SetColor(bands[i]);
    canvas.DrawRect(Rect::MakeXYWH(0, static_cast<float>(i * bandHeight), static_cast<float>(width),
                                   static_cast<float>(bandHeight)),
                    p);
  }
  return EncodePng(b);
}

// A zero-width stroke on the rectangle 0,0 to 9,7 must land exactly on columns 0 and 9 and rows 0
// and 7 of the 10 x 8 bitmap. Exact equality means no blending into neighbouring pixels, and the
// inner pixels stay white. Pixels are read only after the canvas's scope ends.
TEST(CanvasTest, HairlineFramesExactlyTheEdgePixels) {
  Bitmap b;
  b.Allocate(10, 8);
  b.EraseColor(0xFFFFFFFFu);
  {
    Canvas canvas(b);
    Paint p;
    p.SetStyle(Paint::kStroke_Style);
    p.SetStrokeWidth(0);
    p.SetColor(0xFF123456u);
    canvas.DrawRect(Rect::MakeLTRB(0, 0, 9, 7), p);
  }
  for (int x = 0; x < 10; ++x) {
    EXPECT_EQ(0xFF123456u, b.GetPixel(x, 0)) << x;
    EXPECT_EQ(0xFF123456u, b.GetPixel(x, 7)) << x;
  }
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(0xFF123456u, b.GetPixel(0, y)) << y;
    EXPECT_EQ(0xFF123456u, b.GetPixel(9, y)) << y;
  }
  EXPECT_EQ(0xFFFFFFFFu, b.GetPixel(1, 1));
  EXPECT_EQ(0xFFFFFFFFu, b.GetPixel(8, 6));
}

// Save returns the count from before saving, which is 1 here. RestoreToCount(1) then undoes both
// the clip and the translation made after that save, including the nested Save.
TEST(CanvasTest, SaveCountsAndClipsRestore) {
  Bitmap b;
  b.Allocate(20, 20);
  Canvas canvas(b);
  EXPECT_EQ(1, canvas.GetSaveCount());
  int saved = canvas.Save();
  EXPECT_EQ(1, saved);
  canvas.ClipRect(Rect::MakeLTRB(5, 5, 10, 10));
  canvas.Translate(3, 4);
  canvas.Save();
  // The clip set before Translate keeps its device position, so the later translation does not
  // move it.
  EXPECT_EQ(IRect::MakeLTRB(5, 5, 10, 10), canvas.GetDeviceClipBounds());
  canvas.RestoreToCount(saved);
  EXPECT_EQ(1, canvas.GetSaveCount());
  EXPECT_EQ(IRect::MakeWH(20, 20), canvas.GetDeviceClipBounds());
  float dx, dy;
  canvas.GetTranslation(&dx, &dy);
  EXPECT_EQ(0, dx);
  EXPECT_EQ(0, dy);
  // Restore at the base level leaves the count at 1 rather than going to zero.
  canvas.Restore();  // never below 1
  EXPECT_EQ(1, canvas.GetSaveCount());
}

// The 3 x 3 corners are copied unscaled to the corners of the 30 x 20 output. Edges stretch
// between them: the top edge spans x 3 to 26, and the right corners start at 30 - 3 = 27. The left
// edge spans rows 3 to 16, and the bottom corners take rows 17 to 19. The centre fills 3..26 by
// 3..16, and the checks at (3,3) and (26,16) are its extreme pixels.
TEST(CanvasTest, NinePatchKeepsCornersAndStretchesTheRest) {
  // 9 x 9 picture: 3 x 3 corners in four colours, grey edges, white centre.
  Bitmap pic;
  pic.Allocate(9, 9);
  pic.EraseColor(0xFF808080u);
  {
    Canvas c(pic);
    auto fill = [&c](int x, int y, int w, int h, uint32_t color) {
      Paint p;
      p.SetColor(color);
      c.DrawRect(Rect::MakeXYWH(float(x), float(y), float(w), float(h)), p);
    };
    fill(0, 0, 3, 3, 0xFFFF0000u);
    fill(6, 0, 3, 3, 0xFF00FF00u);
    fill(0, 6, 3, 3, 0xFF0000FFu);
    fill(6, 6, 3, 3, 0xFFFFFF00u);
    fill(3, 3, 3, 3, 0xFFFFFFFFu);
  }
  Bitmap out;
  out.Allocate(30, 20);
  {
    Canvas canvas(out);
    canvas.DrawBitmapNine(pic, IRect::MakeLTRB(3, 3, 6, 6), Rect::MakeXYWH(0, 0, 30, 20), nullptr);
  }
  EXPECT_EQ(0xFFFF0000u, out.GetPixel(0, 0));
  EXPECT_EQ(0xFFFF0000u, out.GetPixel(2, 2));
  EXPECT_EQ(0xFF808080u, out.GetPixel(3, 0));   // top edge starts at 3
  EXPECT_EQ(0xFF808080u, out.GetPixel(26, 2));  // and ends at 27
  EXPECT_EQ(0xFF00FF00u, out.GetPixel(27, 0));
  EXPECT_EQ(0xFF00FF00u, out.GetPixel(29, 2));
  EXPECT_EQ(0xFF0000FFu, out.GetPixel(0, 17));
  EXPECT_EQ(0xFF0000FFu, out.GetPixel(2, 19));
  EXPECT_EQ(0xFFFFFF00u, out.GetPixel(27, 17));
  EXPECT_EQ(0xFFFFFF00u, out.GetPixel(29, 19));
  EXPECT_EQ(0xFF808080u, out.GetPixel(0, 10));  // left edge
  EXPECT_EQ(0xFFFFFFFFu, out.GetPixel(15, 10));
  EXPECT_EQ(0xFFFFFFFFu, out.GetPixel(3, 3));
  EXPECT_EQ(0xFFFFFFFFu, out.GetPixel(26, 16));
}

// The decoded pixel is compared with premultiplied red: 0xFF scaled by alpha 0x80/0xFF gives 0x80,
// so 0x80800000. The tolerance of 1 allows for rounding in the encode and decode round trip.
TEST(PngTest, DecodesToPremultipliedPixelsAndRejectsGarbage) {
  Bitmap src;
  src.Allocate(4, 2);
  src.EraseColor(0x80FF0000u);  // half-transparent red
  std::vector<unsigned char> png = EncodePng(src);
  ASSERT_FALSE(png.empty());
  Bitmap decoded;
  ASSERT_TRUE(DecodePng(png.data(), png.size(), &decoded));
  EXPECT_EQ(4, decoded.Width());
  EXPECT_EQ(2, decoded.Height());
  EXPECT_TRUE(ColorNear(0x80800000u, decoded.GetPixel(3, 1), 1));

  // A PNG cut to half its bytes must fail. It must also leave the output empty, even though the
  // previous call had filled it with a 4 x 2 picture.
  std::vector<unsigned char> broken(png.begin(), png.begin() + png.size() / 2);
  EXPECT_FALSE(DecodePng(broken.data(), broken.size(), &decoded));
  EXPECT_TRUE(decoded.IsEmpty());
  const char junk[] = "not a png at all";
  EXPECT_FALSE(DecodePng(junk, sizeof(junk), &decoded));
  EXPECT_FALSE(DecodePng(nullptr, 0, &decoded));
}

// Rows 1 and 28 sit just inside the hairline border on rows 0 and 29, so they show the gradient's
// two end colours. The blue channel at row 10 is brighter than at row 20, which shows the gradient
// darkens downwards.
TEST(ClassicButtonTest, GradientRunsFromTopToBottomColourWithAHairline) {
  ClassicButton button;
  button.SetSize(40, 30);
  Bitmap shown = RenderView(button, 0xFF000000u);
  // Normal state: white to 0xD9D9D9, border 0x999999.
  EXPECT_TRUE(ColorNear(0xFFFFFFFFu, shown.GetPixel(20, 1), 3));
  EXPECT_TRUE(ColorNear(0xFFD9D9D9u, shown.GetPixel(20, 28), 3));
  EXPECT_GT(Channel(shown.GetPixel(20, 10), 0), Channel(shown.GetPixel(20, 20), 0));
  // All four corners and the midpoints of the four edges must be exactly the border colour.
  for (auto xy : {std::make_pair(0, 0), std::make_pair(39, 0), std::make_pair(0, 29),
                  std::make_pair(39, 29), std::make_pair(20, 0), std::make_pair(20, 29),
                  std::make_pair(0, 15), std::make_pair(39, 15)}) {
    EXPECT_EQ(0xFF999999u, shown.GetPixel(xy.first, xy.second)) << xy.first << "," << xy.second;
  }

  // DrawHot is called directly on a fresh 40 x 30 bitmap, bypassing Draw. It gives a 0xAAAAAA
  // border and a bottom near 0xEAEAEA.
  Bitmap hot;
  hot.Allocate(40, 30);
  {
    Canvas canvas(hot);
    button.DrawHot(canvas);
  }
  EXPECT_EQ(0xFFAAAAAAu, hot.GetPixel(0, 0));
  EXPECT_TRUE(ColorNear(0xFFEAEAEAu, hot.GetPixel(20, 28), 3));

  // Once disabled, Draw switches to the disabled look, whose border is 0xBBBBBB.
  button.SetEnabled(false);
  Bitmap off = RenderView(button, 0xFF000000u);
  EXPECT_EQ(0xFFBBBBBBu, off.GetPixel(0, 0));

  button.SetEnabled(true);
  // With checkMode 1 and checked 1, the normal look comes from colors[1]. Overriding that entry's
  // border shows up at the corner pixel.
  button.checkMode = 1;
  button.checked = 1;
  button.colors[1].state[ClassicButton::kNormal].border = 0xFF00AA00u;
  Bitmap checkedLook = RenderView(button, 0xFF000000u);
  EXPECT_EQ(0xFF00AA00u, checkedLook.GetPixel(0, 0));
}

// Each state method draws its own 12-row band of the background picture. Normal takes band 0, hot
// band 1, pressed band 2 and disabled band 3. Pixels (0,0) and (11,11) show that one band fills
// the 12 x 12 button with nothing bleeding from its neighbours.
TEST(ClassicButtonTest, StatePictureRowsOfTwelvePixels) {
  // The close button's layout: 12 x 48, four 12-pixel rows.
  const std::vector<uint32_t> rows = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF808080u};
  std::vector<unsigned char> png = BandsPng(12, rows, 12);
  ClassicButton button;
  button.SetSize(12, 12);
  ASSERT_TRUE(button.SetBackgroundPng(png.data(), static_cast<int>(png.size())));
  Bitmap out;
  out.Allocate(12, 12);
  // The button is redrawn over white each time, so a state that draws nothing leaves white. The
  // drawing method is passed as a member-function pointer.
  auto look = [&](void (ClassicButton::*draw)(Canvas&)) {
    out.EraseColor(0xFFFFFFFFu);
    Canvas canvas(out);
    (button.*draw)(canvas);
  };
  look(&ClassicButton::DrawNormal);
  EXPECT_EQ(rows[0], out.GetPixel(0, 0));
  EXPECT_EQ(rows[0], out.GetPixel(11, 11));
  look(&ClassicButton::DrawHot);
  EXPECT_EQ(rows[1], out.GetPixel(0, 0));
  EXPECT_EQ(rows[1], out.GetPixel(11, 11));
  look(&ClassicButton::DrawPressed);
  EXPECT_EQ(rows[2], out.GetPixel(6, 6));
  look(&ClassicButton::DrawDisabled);
  EXPECT_EQ(rows[3], out.GetPixel(6, 11));

  // A broken picture: no background at all, not the gradient.
  const char junk[] = "garbage";
  // A failed SetBackgroundPng also drops the previously loaded picture. DrawNormal then draws
  // neither the picture nor the gradient, and the pixels stay white.
  EXPECT_FALSE(button.SetBackgroundPng(junk, sizeof(junk)));
  look(&ClassicButton::DrawNormal);
  EXPECT_EQ(0xFFFFFFFFu, out.GetPixel(0, 0));
  EXPECT_EQ(0xFFFFFFFFu, out.GetPixel(6, 6));
}

// With columns = 2, the 8 x 4 sheet splits into two 4 x 4 frames. drawMode 1 stretches frame 0
// over the whole 12 x 12 view. After NextFrame, drawMode 2 centres frame 1 unscaled at (12 - 4) /
// 2 = 4, so columns and rows 4 to 7 are blue while 3 and 8 stay white. Alpha 0 and the unknown
// mode 7 both leave the background untouched.
TEST(ImageWidgetTest, DrawsTheCurrentFrameInEachMode) {
  // Two frames side by side: red and blue, 4 x 4 each.
  Bitmap sheet;
  sheet.Allocate(8, 4);
  {
    Canvas c(sheet);
    Paint red;
    red.SetColor(0xFFFF0000u);
    c.DrawRect(Rect::MakeXYWH(0, 0, 4, 4), red);
    Paint blue;
    blue.SetColor(0xFF0000FFu);
    c.DrawRect(Rect::MakeXYWH(4, 0, 4, 4), blue);
  }
  std::vector<unsigned char> png = EncodePng(sheet);
  Image image;
  image.SetSize(12, 12);
  ASSERT_TRUE(image.SetPng(png.data(), static_cast<int>(png.size())));
  image.columns = 2;
  image.drawMode = 1;
  Bitmap shown = RenderView(image, 0xFFFFFFFFu);
  EXPECT_EQ(0xFFFF0000u, shown.GetPixel(0, 0));
  EXPECT_EQ(0xFFFF0000u, shown.GetPixel(11, 11));
  image.NextFrame();
  image.drawMode = 2;  // centred, unscaled: 4..7
  shown = RenderView(image, 0xFFFFFFFFu);
  EXPECT_EQ(0xFFFFFFFFu, shown.GetPixel(3, 3));
  EXPECT_EQ(0xFF0000FFu, shown.GetPixel(4, 4));
  EXPECT_EQ(0xFF0000FFu, shown.GetPixel(7, 7));
  EXPECT_EQ(0xFFFFFFFFu, shown.GetPixel(8, 8));
  image.alpha = 0;
  shown = RenderView(image, 0xFFFFFFFFu);
  EXPECT_EQ(0xFFFFFFFFu, shown.GetPixel(5, 5));
  image.alpha = 255;
  image.drawMode = 7;  // unknown: nothing
  shown = RenderView(image, 0xFFFFFFFFu);
  EXPECT_EQ(0xFFFFFFFFu, shown.GetPixel(5, 5));
}

// Every test gets a fresh 100 x 20 bar at value 50 of maximum 100, with the default state.
class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar.SetSize(100, 20);
    bar.maximum = 100;
    bar.value = 50;
  }
  ProgressBar bar;
};

// The grey frame covers the outer pixels and (1,1) shows the white track. The fill ends at column
// 47 at half value, and column 48 shows track. The fill's middle colour, 0xD2E3AF, is the average
// of the two ends: (0xE0 + 0xC4) / 2 = 0xD2, (0xEF + 0xD8) / 2 = 0xE3 and (0xC5 + 0x99) / 2 =
// 0xAF.
TEST_F(ProgressBarTest, NormalStateDrawsAGreyFrameAndAGreenFill) {
  Bitmap shown = RenderView(bar, 0xFF000000u);
  EXPECT_EQ(0xFFB2B2B2u, shown.GetPixel(0, 0));
  EXPECT_EQ(0xFFB2B2B2u, shown.GetPixel(99, 19));
  EXPECT_EQ(0xFFFFFFFFu, shown.GetPixel(1, 1));    // track, outside the inset
  EXPECT_EQ(0xFFFFFFFFu, shown.GetPixel(48, 10));  // right of the inset fill
  EXPECT_EQ(0xFFFFFFFFu, shown.GetPixel(70, 10));
  EXPECT_TRUE(ColorNear(0xFFE0EFC5u, shown.GetPixel(10, 2), 6));
  EXPECT_TRUE(ColorNear(0xFFC4D899u, shown.GetPixel(10, 17), 6));
  EXPECT_TRUE(ColorNear(0xFFD2E3AFu, shown.GetPixel(47, 10), 6));
}

// The state changes both the frame colour and the fill gradient. Error uses a red frame with pink
// fill, and inactive keeps the grey frame with a near-grey fill.
TEST_F(ProgressBarTest, ErrorStateIsRedAndInactiveIsGrey) {
  bar.state = ProgressBar::kStateError;
  Bitmap shown = RenderView(bar, 0xFF000000u);
  EXPECT_EQ(0xFFCC0000u, shown.GetPixel(0, 0));
  EXPECT_TRUE(ColorNear(0xFFFFECECu, shown.GetPixel(10, 2), 6));
  EXPECT_TRUE(ColorNear(0xFFFFCACAu, shown.GetPixel(10, 17), 6));
  bar.state = ProgressBar::kStateInactive;
  shown = RenderView(bar, 0xFF000000u);
  EXPECT_EQ(0xFFB2B2B2u, shown.GetPixel(0, 0));
  EXPECT_TRUE(ColorNear(0xFFF2F2F2u, shown.GetPixel(10, 2), 6));
}

// At value 0 no fill is drawn, but the frame and track still are. At the maximum the fill reaches
// column 97, and column 98 still shows track.
TEST_F(ProgressBarTest, AtTheMinimumOnlyTheTrackIsDrawn) {
  bar.value = 0;
  Bitmap shown = RenderView(bar, 0xFF000000u);
  EXPECT_EQ(0xFFFFFFFFu, shown.GetPixel(10, 10));
  EXPECT_EQ(0xFFB2B2B2u, shown.GetPixel(0, 10));
  bar.value = 100;
  shown = RenderView(bar, 0xFF000000u);
  EXPECT_TRUE(ColorNear(0xFFD2E3AFu, shown.GetPixel(97, 10), 6));
  EXPECT_EQ(0xFFFFFFFFu, shown.GetPixel(98, 10));
}

// The bar stores only the picture's address, so the local bitmap must outlive the render. With a
// picture set, both the frame corner and the track point keep the black background.
TEST_F(ProgressBarTest, APictureSuppressesTrackAndFill) {
  Bitmap picture;
  picture.Allocate(2, 2);
  bar.picture = &picture;
  Bitmap shown = RenderView(bar, 0xFF000000u);
  EXPECT_EQ(0xFF000000u, shown.GetPixel(0, 0));
  EXPECT_EQ(0xFF000000u, shown.GetPixel(10, 10));
}

// Column bounds of the dark ink in |b| (first, last), or (-1, -1).
std::pair<int, int> InkColumns(const Bitmap& b) {
  int first = -1;
  int last = -1;
  for (int x = 0; x < b.Width(); ++x) {
    for (int y = 0; y < b.Height(); ++y) {
      if (((b.GetPixel(x, y) >> 8) & 0xFF) < 0x80) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return {first, last};
}

// drawBackground = 0 leaves only the black caption on white. Its ink centre must be within 2
// pixels of 60, the middle of the 120-pixel width. The disabled caption colour is light enough
// that no pixel's green falls below 0x80. The bar's default caption colour is dark enough to
// register.
TEST(CaptionTest, ButtonAndBarCaptionsAreCentred) {
  ClassicButton button;
  button.SetSize(120, 40);
  button.drawBackground = 0;
  button.captionStyle.SetFaceName("Tahoma");
  button.captionColor = 0xFF000000u;
  button.caption = L"Install";
  std::pair<int, int> ink = InkColumns(RenderView(button, 0xFFFFFFFFu));
  ASSERT_GE(ink.first, 0);
  EXPECT_NEAR(60, (ink.first + ink.second) / 2.0, 2.0);
  button.SetEnabled(false);  // disabled caption colour: light grey
  EXPECT_EQ(-1, InkColumns(RenderView(button, 0xFFFFFFFFu)).first);

  ProgressBar bar;
  bar.SetSize(120, 20);
  bar.captionStyle.SetFaceName("Tahoma");
  bar.caption = L"42%";
  ink = InkColumns(RenderView(bar, 0xFFFFFFFFu));
  ASSERT_GE(ink.first, 0);
  EXPECT_NEAR(60, (ink.first + ink.second) / 2.0, 2.0);
}

// The base view fills backgroundColor over the whole view. With alphaMode 1 and alpha 128, black
// over white gives about 255 * (1 - 128/255) = 127 = 0x7F per channel, within the tolerance of 2.
TEST(StaticTextBackgroundTest, AlphaModeOneFadesTheBackground) {
  ArvStaticText text;  // the base view fills its background
  text.SetSize(10, 10);
  text.backgroundColor = 0xFF000000u;
  Bitmap shown = RenderView(text, 0xFFFFFFFFu);
  EXPECT_EQ(0xFF000000u, shown.GetPixel(5, 5));
  text.alphaMode = 1;
  text.alpha = 128;
  shown = RenderView(text, 0xFFFFFFFFu);
  EXPECT_TRUE(ColorNear(0xFF7F7F7Fu, shown.GetPixel(5, 5), 2));

  StaticText widget;  // the installer's: no picture, no background
  widget.SetSize(10, 10);
  EXPECT_EQ(0xFFFFFFFFu, RenderView(widget, 0xFFFFFFFFu).GetPixel(5, 5));
}

// A requested size of 0 x 0 still allocates, as 1 x 1. The red square drawn through Canvas is then
// read back through the GDI context with GetPixel, which returns a COLORREF. This shows both views
// share one set of pixels. A freshly allocated buffer reads white there.
TEST(BackBufferTest, SharesItsPixelsWithGdi) {
  BackBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(0, 0));
  EXPECT_EQ(1, buffer.width());
  EXPECT_EQ(1, buffer.height());

  ASSERT_TRUE(buffer.Allocate(50, 40));
  ASSERT_NE(nullptr, buffer.dc());
  {
    Canvas canvas(buffer.bitmap());
    Paint red;
    red.SetColor(0xFFFF0000u);
    canvas.DrawRect(Rect::MakeLTRB(10, 5, 20, 15), red);
  }
  EXPECT_EQ(0xFFFF0000u, buffer.bitmap().GetPixel(10, 5));
  // The same x and y name the same pixel in the bitmap and in the context.
  EXPECT_EQ(RGB(255, 0, 0), GetPixel(buffer.dc(), 10, 5));
  EXPECT_EQ(RGB(255, 255, 255), GetPixel(buffer.dc(), 9, 5));
  // Top-down rows: y 39 is the last row.
  {
    Canvas canvas(buffer.bitmap());
    Paint blue;
    blue.SetColor(0xFF0000FFu);
    canvas.DrawRect(Rect::MakeLTRB(0, 39, 1, 40), blue);
  }
  EXPECT_EQ(RGB(0, 0, 255), GetPixel(buffer.dc(), 0, 39));

  // Copy the dirty rectangle into another context at the same place.
  BackBuffer target;
  ASSERT_TRUE(target.Allocate(50, 40));
  // BlitTo takes left, top, right and bottom, with right and bottom exclusive. Pixels (12,6) to
  // (17,11) are copied, while column 11 and column 18 keep the target's white. The alpha byte is
  // forced to 0xFF so only the colour channels are compared.
  EXPECT_TRUE(buffer.BlitTo(target.dc(), 12, 6, 18, 12));
  EXPECT_EQ(0xFFFF0000u, target.bitmap().GetPixel(12, 6) | 0xFF000000u);
  EXPECT_EQ(0xFFFF0000u, target.bitmap().GetPixel(17, 11) | 0xFF000000u);
  EXPECT_EQ(0xFFFFFFFFu, target.bitmap().GetPixel(11, 6) | 0xFF000000u);
  EXPECT_EQ(0xFFFFFFFFu, target.bitmap().GetPixel(18, 11) | 0xFF000000u);

  // Pixels outlive the buffer while a bitmap still shares them.
  Bitmap kept = buffer.bitmap();
  buffer.Release();
  EXPECT_EQ(nullptr, buffer.dc());
  EXPECT_FALSE(buffer.BlitTo(target.dc(), 0, 0, 10, 10));
  EXPECT_EQ(0xFFFF0000u, kept.GetPixel(10, 5));
}

// A host drawing a background like the install dialog's: a vertical
// gradient and a hairline frame.
class GradientHost : public ArvHost {
 public:
  // The gradient runs from the top colour at y 0 to the bottom colour at y = height. The hairline
  // frame uses width - 1 and height - 1 so it lands on the outermost pixels, as in the canvas
  // hairline test.
  void OnDraw(Canvas& canvas) override {
    ui::Paint fill;
    fill.SetLinearGradient(0, 0, 0, static_cast<float>(height()), 0xFFF7FAF0u, 0xFFE7EAE1u);
    canvas.DrawRect(Rect::MakeXYWH(0, 0, static_cast<float>(width()), static_cast<float>(height())),
                    fill);
    ui::Paint frame;
    frame.SetStyle(ui::Paint::kStroke_Style);
    frame.SetStrokeWidth(0);
    frame.SetColor(0xFF999999u);
    canvas.DrawRect(
        Rect::MakeLTRB(0, 0, static_cast<float>(width() - 1), static_cast<float>(height() - 1)),
        frame);
  }
};

// The bar is a child at (60,220), so its grey frame corner appears at that point in the host's
// full paint.
TEST(HostPaintTest, PaintsOnlyTheDirtyAreaAndBlitsIt) {
  GradientHost host;
  host.SetSize(450, 330);
  ProgressBar bar;
  host.AddChild(&bar);
  bar.SetPosition(60, 220);
  bar.SetSize(330, 32);
  BackBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(450, 330));
  {
    Canvas canvas(buffer.bitmap());
    host.Paint(canvas, IRect::MakeWH(450, 330));
  }
  const Bitmap& b = buffer.bitmap();
  EXPECT_TRUE(ColorNear(0xFFF7FAF0u, b.GetPixel(200, 1), 1));
  EXPECT_TRUE(ColorNear(0xFFE7EAE1u, b.GetPixel(200, 328), 1));
  EXPECT_EQ(0xFF999999u, b.GetPixel(0, 100));
  EXPECT_EQ(0xFF999999u, b.GetPixel(449, 329));
  EXPECT_EQ(0xFFB2B2B2u, b.GetPixel(60, 220));  // the bar's frame

  // Repaint a dirty rectangle only: nothing outside it changes.
  Bitmap(buffer.bitmap()).EraseColor(0xFF000000u);  // shares the pixels
  {
    Canvas canvas(buffer.bitmap());
    // The dirty rectangle covers x 50 to 99 and y 210 to 259, with right and bottom exclusive.
    // Painting must restore the bar pixels inside it, such as the frame at (60,220) and the track
    // at (99,240). The black wash stays at x 100 and x 49, just outside.
    host.Paint(canvas, IRect::MakeLTRB(50, 210, 100, 260));
  }
  EXPECT_EQ(0xFFB2B2B2u, b.GetPixel(60, 220));
  EXPECT_EQ(0xFFFFFFFFu, b.GetPixel(99, 240));   // track, inside the dirty area
  EXPECT_EQ(0xFF000000u, b.GetPixel(100, 240));  // just outside
  EXPECT_EQ(0xFF000000u, b.GetPixel(49, 240));

  BackBuffer window;  // stands in for the window's paint context
  ASSERT_TRUE(window.Allocate(450, 330));
  // Only the dirty rectangle is copied. (100,240) keeps the target's own white rather than the
  // source's black.
  EXPECT_TRUE(buffer.BlitTo(window.dc(), 50, 210, 100, 260));
  EXPECT_EQ(0xFFB2B2B2u, window.bitmap().GetPixel(60, 220) | 0xFF000000u);
  EXPECT_EQ(0xFFFFFFFFu, window.bitmap().GetPixel(100, 240) | 0xFF000000u);
}

// Each file is read whole and must decode to its stated size with a fully transparent top-left
// pixel. The close picture's 12 x 48 matches the four 12-row state bands used by the button.
TEST(ArtworkTest, ShippedPicturesHaveTheExpectedLayout) {
  // The repository is drive P: in the test prefix.
  struct Art {
    const char* path;
    int width;
    int height;
  } arts[] = {{"P:\\resources\\logo.png", 260, 80}, {"P:\\resources\\close.png", 12, 48}};
  for (const Art& art : arts) {
    // A missing file or unmapped drive fails the test at this point, and the remaining pictures
    // are not checked.
    FILE* f = std::fopen(art.path, "rb");
    ASSERT_NE(nullptr, f) << art.path << " missing (or the repository drive is not mapped)";
    std::vector<unsigned char> bytes;
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    Bitmap b;
    ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), &b)) << art.path;
    EXPECT_EQ(art.width, b.Width());
    EXPECT_EQ(art.height, b.Height());
    EXPECT_EQ(0u, b.GetPixel(0, 0) >> 24) << "corner should be transparent";
  }
}

}  // namespace
}  // namespace ui
}  // namespace halcyte
