#pragma once
// Resources of a program built on the framework: string table, menus,
// toolbars, accelerator tables, dialog templates and icons, described in code
// and looked up by their numeric identifiers.

#include <QKeySequence>
#include <QString>
#include <QStyle>

#include <map>
#include <optional>
#include <vector>

namespace gui {

// Command identifiers of the framework's standard commands.
enum StandardCommand : int {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PAGE_SETUP = 57605,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_DIRECT = 57608,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FILE1 = 57616,
    ID_FILE_MRU_LAST = 57631,
    ID_EDIT_CLEAR = 57632,
    ID_EDIT_CLEAR_ALL = 57633,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_FIND = 57636,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_REPEAT = 57640,
    ID_EDIT_REPLACE = 57641,
    ID_EDIT_SELECT_ALL = 57642,
    ID_EDIT_UNDO = 57643,
    ID_EDIT_REDO = 57644,
    ID_WINDOW_NEW = 57648,
    ID_WINDOW_ARRANGE = 57649,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE_HORZ = 57651,
    ID_WINDOW_TILE_VERT = 57652,
    ID_WINDOW_SPLIT = 57653,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

// Standard string identifiers.
enum StandardString : int {
    AFX_IDS_APP_TITLE = 57344,
    AFX_IDS_IDLEMESSAGE = 57345,
    ID_INDICATOR_EXT = 59136,
    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,
    ID_INDICATOR_OVR = 59140,
    ID_INDICATOR_REC = 59141,
};

// Dialog control identifiers of the standard buttons.
enum StandardControl : int { IDOK = 1, IDCANCEL = 2 };

struct MenuItem {
    int id = 0;             // 0: a separator
    QString text;
    bool checked = false;   // the item carries a check mark in the resource
    bool grayed = false;
};

struct Popup {
    QString title;
    std::vector<MenuItem> items;
};

struct Menu {
    std::vector<Popup> popups;
};

struct Toolbar {
    int buttonWidth = 16;
    int buttonHeight = 15;
    std::vector<int> buttons;  // 0: a separator
};

struct Accelerator {
    QKeySequence key;
    int command = 0;
};

enum class ControlKind { DefPushButton, PushButton, Static, Trackbar };

// Positions and sizes are in dialog units.
struct Control {
    ControlKind kind = ControlKind::Static;
    int id = -1;  // -1: a static without identifier
    QString text;
    int x = 0, y = 0, width = 0, height = 0;
};

struct DialogTemplate {
    QString caption;
    int width = 0, height = 0;  // dialog units
    QString fontName;
    int pointSize = 8;
    std::vector<Control> controls;
};

// An icon of the bitmap resources: a theme icon when the desktop has one,
// the style's standard icon otherwise.
struct IconSource {
    QString themeName;
    QStyle::StandardPixmap standard = QStyle::SP_FileIcon;
};

class ResourceTable {
public:
    void AddString(int id, QString text) { strings_[id] = std::move(text); }
    void AddMenu(int id, Menu menu) { menus_[id] = std::move(menu); }
    void AddToolbar(int id, Toolbar toolbar) { toolbars_[id] = std::move(toolbar); }
    void AddAccelerators(int id, std::vector<Accelerator> table) { accelerators_[id] = std::move(table); }
    void AddDialog(int id, DialogTemplate dialog) { dialogs_[id] = std::move(dialog); }
    void AddIcon(int id, IconSource icon) { icons_[id] = std::move(icon); }
    // The toolbar bitmap: one image per command.
    void AddCommandIcon(int command, IconSource icon) { commandIcons_[command] = std::move(icon); }

    // Empty when the string does not exist.
    QString LoadString(int id) const;
    const Menu* FindMenu(int id) const;
    const Toolbar* FindToolbar(int id) const;
    const std::vector<Accelerator>* FindAccelerators(int id) const;
    const DialogTemplate* FindDialog(int id) const;
    std::optional<IconSource> FindIcon(int id) const;
    std::optional<IconSource> FindCommandIcon(int command) const;

private:
    std::map<int, QString> strings_;
    std::map<int, Menu> menus_;
    std::map<int, Toolbar> toolbars_;
    std::map<int, std::vector<Accelerator>> accelerators_;
    std::map<int, DialogTemplate> dialogs_;
    std::map<int, IconSource> icons_;
    std::map<int, IconSource> commandIcons_;
};

// A QIcon from an icon source, for the given style.
QIcon MakeIcon(const IconSource& source, const QStyle* style);

// The substring `index` (0-based) of a newline-separated resource string.
QString SubString(const QString& text, int index);

}  // namespace gui
