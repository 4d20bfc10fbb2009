#pragma once
// The program's resources: strings, menus 128 and 129, toolbar and
// accelerators 128, the About box and the Window Center dialog, the icons.

#include "gui/resource.h"

const gui::ResourceTable& CarvexResources();
