#pragma once
// Identifiers of the program's resources and commands.

enum ResourceId : int {
    IDD_ABOUTBOX = 100,
    IDR_MAINFRAME = 128,
    IDR_CARVEXTYPE = 129,
    IDD_WINDCENT = 132,
    IDC_SLIDER_WINDOW = 1000,
    IDC_SLIDER_CENTER = 1001,
};

enum CommandId : int {
    ID_ZOOM_X1 = 32771,
    ID_ZOOM_X2 = 32772,
    ID_ZOOM_X3 = 32773,
    ID_ZOOM_X4 = 32774,
    ID_IMAGE_WINDOWCENTER = 32776,
    ID_FILE_SAVECURRENTIMAGE = 32779,
    ID_EDIT_GRAPHCUT = 32780,
    // Beyond the original commands.
    ID_EDIT_CLEARSEEDS = 32781,
    ID_EDIT_LIVEGRAPHCUT = 32782,
    ID_EDIT_REGIONS = 32783,
    ID_EDIT_BRUSH_LARGER = 32784,
    ID_EDIT_BRUSH_SMALLER = 32785,
    ID_EDIT_ERASER = 32786,
    ID_VIEW_RESULT = 32787,
    ID_VIEW_BOUNDARIES = 32788,
    ID_VIEW_REFINE = 32789,
    ID_FILE_OPENSEEDS = 32790,
    ID_FILE_SAVESEEDS = 32791,
    ID_FILE_EXPORTMASK = 32792,
    ID_FILE_EXPORTCUTOUT = 32793,
    ID_ZOOM_HALF = 32794,
    ID_ZOOM_QUARTER = 32795,
    ID_ZOOM_FIT = 32796,
    ID_ZOOM_IN = 32797,
    ID_ZOOM_OUT = 32798,
};

// Status-bar panes beside the lock-key panes; their strings give the widths.
enum IndicatorId : int {
    ID_INDICATOR_POSITION = 59150,
    ID_INDICATOR_SAMPLE = 59151,
    ID_INDICATOR_BRUSH = 59152,
};

// The Window/Center dialog's apply notification to its view: the first user
// message number plus 100; parameter 2 means apply.
constexpr int WM_WINDCENT_APPLY = 0x0400 + 100;
constexpr int WINDCENT_APPLY = 2;
