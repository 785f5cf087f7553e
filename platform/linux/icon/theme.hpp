// App icons on Linux: the icon that an application's desktop entry names, found in the
// icon theme (or at the path the entry gives) and drawn at 128 by 128 pixels.
#pragma once

#include <mutex>

#include "core/icon/icon.hpp"

typedef struct _GtkIconTheme GtkIconTheme;

namespace wexa_platform {

class IconTheme final : public wexa_core::icon::Painter {
 public:
  IconTheme();
  ~IconTheme() override;
  IconTheme(const IconTheme&) = delete;
  IconTheme& operator=(const IconTheme&) = delete;

  std::optional<wexa_core::icon::Bytes> png(std::string_view app_id) override;

 private:
  std::mutex mutex_;  // the theme object is not thread-safe
  GtkIconTheme* theme_ = nullptr;
};

}  // namespace wexa_platform
