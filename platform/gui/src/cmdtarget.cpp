/*
 * Keeps command and update handlers in tables of id ranges and routes a command id along a list of
 * targets. Registration fills the tables; the routing functions then walk the route in order, skip
 * null entries and stop at the first target that claims the id, so the order of the route decides
 * who wins.
 */
#include "gui/cmdtarget.h"

#include <vector>

namespace gui {

GUI_IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

template <typename Handler>
const Handler* CCmdTarget::find(const std::multimap<int, std::pair<Range, Handler>>& table, int id) {
    // Ranges are keyed by their last id, so the search starts at the first range that can still
    // contain id. With ranges 10-20 and 15-15, id 15 finds 15-15 first; among ranges with the same
    // last id, the one registered first wins.
    for (auto it = table.lower_bound(id); it != table.end(); ++it) {
        if (it->second.first.first <= id && id <= it->second.first.last) return &it->second.second;
    }
    return nullptr;
}

bool CCmdTarget::HasCommand(int id) const { return find(commands_, id) != nullptr; }
bool CCmdTarget::HasUpdate(int id) const { return find(updates_, id) != nullptr; }

void CCmdTarget::RunCommand(int id) {
    if (const CommandHandler* handler = find(commands_, id)) (*handler)(id);
}

void CCmdTarget::RunUpdate(CCmdUI& ui) {
    if (const UpdateHandler* handler = find(updates_, ui.id())) (*handler)(ui);
}

void CCmdTarget::OnCommand(int id, std::function<void()> handler) {
    OnCommandRange(id, id, [handler = std::move(handler)](int) { handler(); });
}

void CCmdTarget::OnCommandRange(int first, int last, CommandHandler handler) {
    commands_.emplace(last, std::make_pair(Range{first, last}, std::move(handler)));
}

void CCmdTarget::OnUpdateUI(int id, UpdateHandler handler) { OnUpdateUIRange(id, id, std::move(handler)); }

void CCmdTarget::OnUpdateUIRange(int first, int last, UpdateHandler handler) {
    updates_.emplace(last, std::make_pair(Range{first, last}, std::move(handler)));
}

bool RouteCommand(int id, const std::vector<CCmdTarget*>& route) {
    for (CCmdTarget* target : route) {
        if (target && target->HasCommand(id)) {
            target->RunCommand(id);
            return true;
        }
    }
    return false;
}

CCmdUI RouteUpdate(int id, const std::vector<CCmdTarget*>& route) {
    CCmdUI ui(id);
    for (CCmdTarget* target : route) {
        if (!target) continue;
        if (target->HasUpdate(id)) {
            target->RunUpdate(ui);
            return ui;
        }
        // A target with a command handler but no update handler ends the search with ui untouched,
        // so an update handler further along the route is not asked.
        if (target->HasCommand(id)) return ui;
    }
    ui.Enable(false);
    return ui;
}

}  // namespace gui
