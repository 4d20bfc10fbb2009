#pragma once
// Library settings. Each has an environment variable and a setter; the setter
// wins, and setting null or "" returns to the environment or the default.
//
//   SetVideoTempDir("/scratch");            // video editing writes its files here
//   std::string tpl = GetArgusWipTemplate();

#include "pixmill/export.h"

#include <string>

// Template file whose header write_arguswip_image copies. Environment:
// PIXMILL_ARGUSWIP_TEMPLATE; default "$XDG_DATA_HOME/pixmill/arguswip.template"
// (XDG_DATA_HOME defaulting to "$HOME/.local/share").
PIXMILL_API void SetArgusWipTemplate(const char* path);
PIXMILL_API std::string GetArgusWipTemplate();

// Directory of the temporary sequence files of the video editing operations.
// Environment: PIXMILL_VIDEO_TMPDIR, then TMPDIR; default "/tmp".
PIXMILL_API void SetVideoTempDir(const char* directory);
PIXMILL_API std::string GetVideoTempDir();
