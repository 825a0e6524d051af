// InstallHost: the root view of the install dialog. It is the ArvHost of the
// dialog's view tree and paints the dialog's background: a vertical gradient
// from 0xFFF7FAF0 to 0xFFE7EAE1 framed by a one-pixel 0xFF999999 line.
//
// Owned by value by InstallDialog, together with every view in its tree.
#pragma once

#include "views/arv_host.h"

namespace halcyte {

class InstallHost : public ui::ArvHost {
 public:
  static constexpr uint32_t kTopColor = 0xFFF7FAF0u;
  static constexpr uint32_t kBottomColor = 0xFFE7EAE1u;
  static constexpr uint32_t kFrameColor = 0xFF999999u;

  void OnDraw(ui::Canvas& canvas) override;

  // The colours drawn; the dialog replaces them with the system's in high
  // contrast.
  uint32_t topColor = kTopColor;
  uint32_t bottomColor = kBottomColor;
  uint32_t frameColor = kFrameColor;
};

}  // namespace halcyte
