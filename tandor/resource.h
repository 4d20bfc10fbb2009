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
};

// The Window/Center dialog's apply notification to its view: the first user
// message number plus 100; parameter 2 means apply.
constexpr int WM_WINDCENT_APPLY = 0x0400 + 100;
constexpr int WINDCENT_APPLY = 2;
