/*
 * Looks resources up by number in one map per kind and turns icon descriptions into QIcons. Menus,
 * toolbars, accelerators and dialogs come back as pointers into the table, null when the id is
 * unknown, while strings and icons are returned as copies.
 */
#include "gui/resource.h"

#include <QIcon>

namespace gui {

namespace {
template <typename Map>
auto findIn(const Map& map, int id) -> const typename Map::mapped_type* {
    // find rather than operator[], which would insert an empty entry and cannot be used on a const
    // map.
    const auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}
}  // namespace

QString ResourceTable::LoadString(int id) const {
    const QString* text = findIn(strings_, id);
    return text ? *text : QString();
}
const Menu* ResourceTable::FindMenu(int id) const { return findIn(menus_, id); }
const Toolbar* ResourceTable::FindToolbar(int id) const { return findIn(toolbars_, id); }
const std::vector<Accelerator>* ResourceTable::FindAccelerators(int id) const { return findIn(accelerators_, id); }
const DialogTemplate* ResourceTable::FindDialog(int id) const { return findIn(dialogs_, id); }

std::optional<IconSource> ResourceTable::FindIcon(int id) const {
    const IconSource* icon = findIn(icons_, id);
    return icon ? std::optional<IconSource>(*icon) : std::nullopt;
}

std::optional<IconSource> ResourceTable::FindCommandIcon(int command) const {
    const IconSource* icon = findIn(commandIcons_, command);
    return icon ? std::optional<IconSource>(*icon) : std::nullopt;
}

QIcon MakeIcon(const IconSource& source, const QStyle* style) {
    const QIcon fallback = style ? style->standardIcon(source.standard) : QIcon();
    // The style's icon serves twice: when no theme name is given, and when the theme lacks that
    // name.
    return source.themeName.isEmpty() ? fallback : QIcon::fromTheme(source.themeName, fallback);
}

QString SubString(const QString& text, int index) {
    // Empty parts are kept so that positions hold: "\nNew" gives an empty string for 0 and "New"
    // for 1.
    const QStringList parts = text.split(QLatin1Char('\n'));
    return index >= 0 && index < parts.size() ? parts[index] : QString();
}

}  // namespace gui
