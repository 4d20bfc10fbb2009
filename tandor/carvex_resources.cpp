/*
 * Builds the program's strings, menus, toolbar, keys, icons and dialogs in memory and hands them
 * out as one read-only table. Command ids tie the parts together: the same id can name a menu
 * item, its prompt, a toolbar button, its icon and a key, so adding or renaming a command means
 * visiting several of the add functions. The first call of CarvexResources() runs build(), which
 * passes one local table through the four add functions in turn. None of them reads back what
 * another has added, so they depend on each other through the ids alone.
 */
#include "carvex_resources.h"

#include "resource.h"

using namespace gui;

namespace {

// The two flags at the end are the ones that checkedItem and recentFilePlaceholder set; a plain
// item has neither. A tab in the text splits the label from the key shown beside it. That key is
// text here, and the working key is bound separately in addToolbarAndAccelerators, so change both
// together.
MenuItem item(int id, const char* text) { return {id, QString::fromUtf8(text), false, false}; }
// No field is given, so each takes its default; a separator has no command and no label of its
// own.
MenuItem separator() { return {}; }
// Marks the place of the recent files in a File menu. It carries the first id of the recent-file
// range and is the one kind of item here with the last flag set.
MenuItem recentFilePlaceholder() { return {ID_FILE_MRU_FILE1, QStringLiteral("Recent File"), false, true}; }
// For commands that show an on or off state. The flag says that the item can carry a mark; whether
// it is set is decided at run time, for example by the SetCheck calls in the document's update
// handlers.
MenuItem checkedItem(int id, const char* text) { return {id, QString::fromUtf8(text), true, false}; }

// A command's prompt holds two texts in one string, split by a newline: the long description
// first, then the short name. "Create a new document\nNew" gives the sentence and "New". Keep both
// halves when editing a prompt, or the short name is lost.
void addStrings(ResourceTable& table) {
    table.AddString(IDR_MAINFRAME, QStringLiteral("Carvex"));
    // Seven fields split by newlines, in the order MFC uses for document strings: window title,
    // document name, name for File New, filter name, filter extension, registered type id and
    // registered type name. The title and both filter fields are empty here, but their newlines
    // have to stay, since a field is known by its position.
    table.AddString(IDR_CARVEXTYPE, QStringLiteral("\nCarvex\nCarvex\n\n\nCarvex.Document\nCarvex.Document"));
    table.AddString(AFX_IDS_APP_TITLE, QStringLiteral("Carvex"));
    table.AddString(AFX_IDS_IDLEMESSAGE, QStringLiteral("Ready"));
    table.AddString(ID_INDICATOR_EXT, QStringLiteral("EXT"));
    table.AddString(ID_INDICATOR_CAPS, QStringLiteral("CAP"));
    table.AddString(ID_INDICATOR_NUM, QStringLiteral("NUM"));
    table.AddString(ID_INDICATOR_SCRL, QStringLiteral("SCRL"));
    table.AddString(ID_INDICATOR_OVR, QStringLiteral("OVR"));
    table.AddString(ID_INDICATOR_REC, QStringLiteral("REC"));

    // The texts are plain char literals, which keeps the table short; the loop below turns each
    // into a QString as it is added.
    const struct {
        int id;
        const char* text;
    } prompts[] = {
        {ID_FILE_NEW, "Create a new document\nNew"},
        {ID_FILE_OPEN, "Open an existing document\nOpen"},
        {ID_FILE_CLOSE, "Close the active document\nClose"},
        {ID_FILE_SAVE, "Save the active document\nSave"},
        {ID_FILE_SAVE_AS, "Save the active document with a new name\nSave As"},
        {ID_FILE_PAGE_SETUP, "Change the printing options\nPage Setup"},
        {ID_FILE_PRINT_SETUP, "Change the printer and printing options\nPrint Setup"},
        {ID_FILE_PRINT, "Print the active document\nPrint"},
        {ID_FILE_PRINT_PREVIEW, "Display full pages\nPrint Preview"},
        {ID_EDIT_CLEAR, "Erase the selection\nErase"},
        {ID_EDIT_CLEAR_ALL, "Erase everything\nErase All"},
        {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy"},
        {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
        {ID_EDIT_FIND, "Find the specified text\nFind"},
        {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
        {ID_EDIT_REPEAT, "Repeat the last action\nRepeat"},
        {ID_EDIT_REPLACE, "Replace specific text with different text\nReplace"},
        {ID_EDIT_SELECT_ALL, "Select the entire document\nSelect All"},
        {ID_EDIT_UNDO, "Undo the last action\nUndo"},
        {ID_EDIT_REDO, "Redo the previously undone action\nRedo"},
        {ID_WINDOW_NEW, "Open another window for the active document\nNew Window"},
        {ID_WINDOW_ARRANGE, "Arrange icons at the bottom of the window\nArrange Icons"},
        {ID_WINDOW_CASCADE, "Arrange windows so they overlap\nCascade Windows"},
        {ID_WINDOW_TILE_HORZ, "Arrange windows as non-overlapping tiles\nTile Windows"},
        {ID_WINDOW_TILE_VERT, "Arrange windows as non-overlapping tiles\nTile Windows"},
        {ID_WINDOW_SPLIT, "Split the active window into panes\nSplit"},
        {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
        {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
        {ID_NEXT_PANE, "Switch to the next window pane\nNext Pane"},
        {ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane"},
        {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
        {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
    };
    for (const auto& prompt : prompts) table.AddString(prompt.id, QString::fromUtf8(prompt.text));

    // The program's own commands beyond the original ones have prompts too.
    const struct {
        int id;
        const char* text;
    } own[] = {
        {ID_EDIT_GRAPHCUT, "Label the regions object or background from the seeds; writes Tandor.bmp\nGraphCut"},
        {ID_EDIT_CLEARSEEDS, "Remove every seed (Undo brings them back)\nClear Seeds"},
        {ID_EDIT_LIVEGRAPHCUT, "Cut again after every stroke, undo, redo or erase\nLive GraphCut"},
        {ID_EDIT_REGIONS, "Set the number of regions made when the image has no companion file\nRegions"},
        {ID_EDIT_BRUSH_LARGER, "Make the brush larger\nLarger Brush"},
        {ID_EDIT_BRUSH_SMALLER, "Make the brush smaller\nSmaller Brush"},
        {ID_EDIT_ERASER, "Both mouse buttons erase seeds (Shift does the same while held)\nErase Seeds"},
        {ID_VIEW_RESULT, "Show or hide the result of the last cut\nResult"},
        {ID_VIEW_BOUNDARIES, "Show or hide the boundaries of the regions the cut works on\nRegion Boundaries"},
        {ID_VIEW_REFINE, "Refine the cut to the pixel along the object's own boundary; GraphCut then writes the refined result\nRefine Boundary"},
        {ID_FILE_OPENSEEDS, "Open a seed image (red object, green background)\nOpen Seeds"},
        {ID_FILE_SAVESEEDS, "Save the seeds as an image that tandor-cut reads\nSave Seeds"},
        {ID_FILE_EXPORTMASK, "Save the result as a mask: 255 object, 0 background\nExport Mask"},
        {ID_FILE_EXPORTCUTOUT, "Save the object's pixels as a PNG with transparency\nExport Cut-out"},
        {ID_ZOOM_HALF, "Show the image at half its size\n1/2"},
        {ID_ZOOM_QUARTER, "Show the image at a quarter of its size\n1/4"},
        {ID_ZOOM_FIT, "Show the whole image in the window\nFit to Window"},
        {ID_ZOOM_IN, "Zoom in\nZoom In"},
        {ID_ZOOM_OUT, "Zoom out\nZoom Out"},
    };
    // These go into the same table by the same call as the prompts above; the split into two
    // arrays has no effect on lookup.
    for (const auto& prompt : own) table.AddString(prompt.id, QString::fromUtf8(prompt.text));
    // Status panes: the strings give their least widths (a longer text widens its pane).
    table.AddString(ID_INDICATOR_POSITION, QStringLiteral("x 0000 y 0000"));
    table.AddString(ID_INDICATOR_SAMPLE, QStringLiteral("000 000 000"));
    table.AddString(ID_INDICATOR_BRUSH, QStringLiteral("Brush 63"));
    // The last id belongs to the range, hence <=. Every recent-file slot gets the same prompt,
    // since the file name it will show is not known here.
    for (int id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_LAST; ++id) table.AddString(id, QStringLiteral("Open this document"));
}

// Two menu bars, each stored under its own resource id. The first has no seed, cut or zoom
// commands; those need an image and stand in the second.
void addMenus(ResourceTable& table) {
    table.AddMenu(IDR_MAINFRAME, Menu{{
        {QStringLiteral("&File"),
         {item(ID_FILE_NEW, "&New\tCtrl+N"), item(ID_FILE_OPEN, "&Open...\tCtrl+O"), separator(),
          item(ID_FILE_PRINT_SETUP, "P&rint Setup..."), separator(), recentFilePlaceholder(), separator(),
          item(ID_FILE_CLOSE, "&Close"), item(ID_APP_EXIT, "E&xit")}},
        {QStringLiteral("&View"), {item(ID_VIEW_TOOLBAR, "&Toolbar"), item(ID_VIEW_STATUS_BAR, "&Status Bar")}},
        {QStringLiteral("&Help"), {item(ID_APP_ABOUT, "&About Tandor...")}},
    }});
    // Items made with checkedItem are the ones with a lasting state, such as the live cut, the
    // eraser and the fixed zoom factors. Fit, Zoom In and Zoom Out are plain items because they
    // act once and have no state to mark. A command in both bars keeps the same id, so one handler
    // and one prompt serve both.
    table.AddMenu(IDR_CARVEXTYPE, Menu{{
        {QStringLiteral("&File"),
         {item(ID_FILE_NEW, "&New\tCtrl+N"), item(ID_FILE_OPEN, "&Open...\tCtrl+O"), item(ID_FILE_CLOSE, "&Close"),
          item(ID_FILE_SAVE, "&Save\tCtrl+S"), item(ID_FILE_SAVECURRENTIMAGE, "Save Current Image"), separator(),
          item(ID_FILE_OPENSEEDS, "Open S&eeds..."), item(ID_FILE_SAVESEEDS, "Save Se&eds..."),
          item(ID_FILE_EXPORTMASK, "Export &Mask..."), item(ID_FILE_EXPORTCUTOUT, "Export C&ut-out..."), separator(),
          item(ID_FILE_PRINT, "&Print...\tCtrl+P"), item(ID_FILE_PRINT_PREVIEW, "Print Pre&view"),
          item(ID_FILE_PRINT_SETUP, "P&rint Setup..."), separator(), recentFilePlaceholder(), separator(),
          item(ID_APP_EXIT, "E&xit")}},
        {QStringLiteral("&Edit"),
         {item(ID_EDIT_UNDO, "&Undo\tCtrl+Z"), item(ID_EDIT_REDO, "&Redo"), separator(),
          item(ID_EDIT_CUT, "Cu&t\tCtrl+X"), item(ID_EDIT_COPY, "&Copy\tCtrl+C"), item(ID_EDIT_PASTE, "&Paste\tCtrl+V"),
          item(ID_EDIT_GRAPHCUT, "GraphCut"), checkedItem(ID_EDIT_LIVEGRAPHCUT, "&Live GraphCut"),
          item(ID_EDIT_REGIONS, "Re&gions..."), separator(), item(ID_EDIT_CLEARSEEDS, "C&lear Seeds"),
          checkedItem(ID_EDIT_ERASER, "&Erase Seeds"), item(ID_EDIT_BRUSH_LARGER, "&Larger Brush"),
          item(ID_EDIT_BRUSH_SMALLER, "&Smaller Brush")}},
        {QStringLiteral("&View"),
         {item(ID_VIEW_TOOLBAR, "&Toolbar"), item(ID_VIEW_STATUS_BAR, "&Status Bar"), separator(),
          item(ID_IMAGE_WINDOWCENTER, "Image Window/Center"), separator(), checkedItem(ID_VIEW_RESULT, "&Result"),
          checkedItem(ID_VIEW_BOUNDARIES, "Region &Boundaries"), checkedItem(ID_VIEW_REFINE, "Re&fine Boundary")}},
        {QStringLiteral("&Window"),
         {item(ID_WINDOW_NEW, "&New Window"), item(ID_WINDOW_CASCADE, "&Cascade"), item(ID_WINDOW_TILE_HORZ, "&Tile"),
          item(ID_WINDOW_ARRANGE, "&Arrange Icons")}},
        {QStringLiteral("&Help"), {item(ID_APP_ABOUT, "&About Tandor...")}},
        {QStringLiteral("Zoom"),
         {checkedItem(ID_ZOOM_X1, "x1"), checkedItem(ID_ZOOM_X2, "x2"), checkedItem(ID_ZOOM_X3, "x3"),
          checkedItem(ID_ZOOM_X4, "x4"), separator(), checkedItem(ID_ZOOM_HALF, "1/2"),
          checkedItem(ID_ZOOM_QUARTER, "1/4"), item(ID_ZOOM_FIT, "&Fit to Window"), separator(),
          item(ID_ZOOM_IN, "Zoom &In"), item(ID_ZOOM_OUT, "Zoom &Out")}},
    }});
}

// Each command on the toolbar also needs an icon entry below, and the eight ids listed all have
// one. The toolbar, the main icon and the key table are stored under the same id as the first menu
// bar.
void addToolbarAndAccelerators(ResourceTable& table) {
    // The zeros in the button list are not commands; they split the buttons into groups: file,
    // clipboard, then print and about.
    table.AddToolbar(IDR_MAINFRAME, Toolbar{16, 15,
                                            {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0, ID_EDIT_CUT, ID_EDIT_COPY,
                                             ID_EDIT_PASTE, 0, ID_FILE_PRINT, ID_APP_ABOUT}});
    // The toolbar bitmap: the desktop's icons where it has them, the style's otherwise.
    table.AddCommandIcon(ID_FILE_NEW, {QStringLiteral("document-new"), QStyle::SP_FileIcon});
    table.AddCommandIcon(ID_FILE_OPEN, {QStringLiteral("document-open"), QStyle::SP_DialogOpenButton});
    table.AddCommandIcon(ID_FILE_SAVE, {QStringLiteral("document-save"), QStyle::SP_DialogSaveButton});
    // QStyle has no standard picture for cut, copy, paste or print, so the second value of the
    // next four entries shows some other action's icon. It appears where the desktop theme lacks
    // the named one.
    table.AddCommandIcon(ID_EDIT_CUT, {QStringLiteral("edit-cut"), QStyle::SP_DialogDiscardButton});
    table.AddCommandIcon(ID_EDIT_COPY, {QStringLiteral("edit-copy"), QStyle::SP_FileDialogNewFolder});
    table.AddCommandIcon(ID_EDIT_PASTE, {QStringLiteral("edit-paste"), QStyle::SP_DialogApplyButton});
    table.AddCommandIcon(ID_FILE_PRINT, {QStringLiteral("document-print"), QStyle::SP_FileDialogDetailedView});
    table.AddCommandIcon(ID_APP_ABOUT, {QStringLiteral("help-about"), QStyle::SP_MessageBoxInformation});
    // These two are stored under resource ids, not command ids: one for the main frame and one for
    // the document type, the same pair that names the two menu bars.
    table.AddIcon(IDR_MAINFRAME, {QStringLiteral("applications-graphics"), QStyle::SP_DesktopIcon});
    table.AddIcon(IDR_CARVEXTYPE, {QStringLiteral("image-x-generic"), QStyle::SP_FileIcon});

    // Several keys may lead to one command, as Ctrl+Z and Alt+Backspace both do for Undo, but each
    // key sequence stands here once and has to, because a key can name one command. Zoom In has
    // both Ctrl+Equal and Ctrl+Plus since plus is the shifted equals key on many keyboards.
    table.AddAccelerators(IDR_MAINFRAME, {
        {QKeySequence(Qt::CTRL | Qt::Key_N), ID_FILE_NEW},
        {QKeySequence(Qt::CTRL | Qt::Key_O), ID_FILE_OPEN},
        {QKeySequence(Qt::CTRL | Qt::Key_S), ID_FILE_SAVE},
        {QKeySequence(Qt::CTRL | Qt::Key_P), ID_FILE_PRINT},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), ID_EDIT_UNDO},
        {QKeySequence(Qt::ALT | Qt::Key_Backspace), ID_EDIT_UNDO},
        {QKeySequence(Qt::CTRL | Qt::Key_X), ID_EDIT_CUT},
        {QKeySequence(Qt::SHIFT | Qt::Key_Delete), ID_EDIT_CUT},
        {QKeySequence(Qt::CTRL | Qt::Key_C), ID_EDIT_COPY},
        {QKeySequence(Qt::CTRL | Qt::Key_Insert), ID_EDIT_COPY},
        {QKeySequence(Qt::CTRL | Qt::Key_V), ID_EDIT_PASTE},
        {QKeySequence(Qt::SHIFT | Qt::Key_Insert), ID_EDIT_PASTE},
        {QKeySequence(Qt::Key_F6), ID_NEXT_PANE},
        {QKeySequence(Qt::SHIFT | Qt::Key_F6), ID_PREV_PANE},
        // Beyond the original table: the desktop's usual keys.
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), ID_EDIT_REDO},
        {QKeySequence(Qt::CTRL | Qt::Key_Y), ID_EDIT_REDO},
        {QKeySequence(Qt::CTRL | Qt::Key_G), ID_EDIT_GRAPHCUT},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), ID_APP_EXIT},
        {QKeySequence(Qt::CTRL | Qt::Key_W), ID_FILE_CLOSE},
        {QKeySequence(Qt::CTRL | Qt::Key_R), ID_VIEW_RESULT},
        {QKeySequence(Qt::CTRL | Qt::Key_E), ID_FILE_EXPORTMASK},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), ID_FILE_EXPORTCUTOUT},
        {QKeySequence(Qt::Key_BracketRight), ID_EDIT_BRUSH_LARGER},
        {QKeySequence(Qt::Key_BracketLeft), ID_EDIT_BRUSH_SMALLER},
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), ID_ZOOM_IN},
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), ID_ZOOM_IN},
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), ID_ZOOM_OUT},
    });
}

// A control is given as kind, id, text, left, top, width and height, in the same units as the
// dialog's own size. In the About box the OK button starts at 178 and is 50 wide, so it ends at
// 228, inside the width of 235. Static texts carry the id -1, as nothing needs to look them up.
void addDialogs(ResourceTable& table) {
    // TANDOR_VERSION is joined to the texts around it by the compiler, so it has to be a macro for
    // a string literal; a variable would not compile here.
    table.AddDialog(IDD_ABOUTBOX, DialogTemplate{
        QStringLiteral("About Carvex"), 235, 55, QStringLiteral("MS Shell Dlg"), 8,
        {
            {ControlKind::Static, -1, QStringLiteral("Tandor"), 40, 10, 119, 8},
            {ControlKind::Static, -1, QStringLiteral("Version " TANDOR_VERSION ", Copyright (C) 2026"), 40, 25, 130, 8},
            {ControlKind::DefPushButton, IDOK, QStringLiteral("OK"), 178, 7, 50, 16},
        }});
    // Both trackbars end at 7 + 171 = 178, in line with the right edge of Cancel at 128 + 50. The
    // template gives their place and id but no range or starting position. Code that works with
    // the sliders finds them by the two IDC_SLIDER ids.
    table.AddDialog(IDD_WINDCENT, DialogTemplate{
        QStringLiteral("Window Center"), 186, 111, QStringLiteral("MS Shell Dlg"), 8,
        {
            {ControlKind::DefPushButton, IDOK, QStringLiteral("OK"), 7, 7, 50, 14},
            {ControlKind::PushButton, IDCANCEL, QStringLiteral("Cancel"), 128, 7, 50, 14},
            {ControlKind::Static, -1, QStringLiteral("Window"), 79, 32, 26, 8},
            {ControlKind::Trackbar, IDC_SLIDER_WINDOW, QString(), 7, 45, 171, 15},
            {ControlKind::Static, -1, QStringLiteral("Center"), 80, 74, 23, 8},
            {ControlKind::Trackbar, IDC_SLIDER_CENTER, QString(), 7, 89, 171, 15},
        }});
}

// The table is filled as a local and returned by value, so nobody can see it half built.
ResourceTable build() {
    ResourceTable table;
    addStrings(table);
    addMenus(table);
    addToolbarAndAccelerators(table);
    addDialogs(table);
    return table;
}

}  // namespace

// The static local is built on the first call, and the language makes that safe when threads race
// for it. The reference stays valid until static objects are destroyed at exit, so callers can
// keep it without copying the table.
const ResourceTable& CarvexResources() {
    static const ResourceTable table = build();
    return table;
}
