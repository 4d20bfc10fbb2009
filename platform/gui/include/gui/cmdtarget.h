#pragma once
// Command routing by numeric identifier. Every command target keeps a table
// of command handlers and of command-state update handlers; the frame walks
// the route (view, document, child frame, main frame, application) and the
// first target that knows the identifier handles it.

#include "framework/object.h"

#include <functional>
#include <map>
#include <vector>

// A class record without dynamic creation, for the framework's base classes.
#define GUI_DECLARE_DYNAMIC(class_name)          \
public:                                          \
    static const CRuntimeClass class##class_name; \
    const CRuntimeClass* GetRuntimeClass() const override;

#define GUI_IMPLEMENT_DYNAMIC(class_name, base_name)                                             \
    const CRuntimeClass class_name::class##class_name = {                                      \
        #class_name, static_cast<int>(sizeof(class_name)), 0xFFFFu, nullptr, &base_name::class##base_name}; \
    const CRuntimeClass* class_name::GetRuntimeClass() const { return &class##class_name; }

namespace gui {

// The state a command should show in menus and on the toolbar.
class CCmdUI {
public:
    explicit CCmdUI(int id) : m_nID(id) {}
    void Enable(bool enabled = true) { enabled_ = enabled; }
    void SetCheck(int check = 1) {
        checked_ = check != 0;
        checkSet_ = true;
    }

    int id() const { return m_nID; }
    bool enabled() const { return enabled_; }
    bool checked() const { return checked_; }
    bool checkSet() const { return checkSet_; }

    const int m_nID;

private:
    bool enabled_ = true;
    bool checked_ = false;
    bool checkSet_ = false;
};

class CCmdTarget : public CObject {
    GUI_DECLARE_DYNAMIC(CCmdTarget)
public:
    using CommandHandler = std::function<void(int id)>;
    using UpdateHandler = std::function<void(CCmdUI& ui)>;

    bool HasCommand(int id) const;
    bool HasUpdate(int id) const;
    void RunCommand(int id);
    void RunUpdate(CCmdUI& ui);

protected:
    void OnCommand(int id, std::function<void()> handler);
    void OnCommandRange(int first, int last, CommandHandler handler);
    void OnUpdateUI(int id, UpdateHandler handler);
    void OnUpdateUIRange(int first, int last, UpdateHandler handler);

private:
    struct Range {
        int first;
        int last;
    };
    template <typename Handler>
    static const Handler* find(const std::multimap<int, std::pair<Range, Handler>>& table, int id);

    // Keyed by the last identifier of each range.
    std::multimap<int, std::pair<Range, CommandHandler>> commands_;
    std::multimap<int, std::pair<Range, UpdateHandler>> updates_;
};

// Routes a command along `route`: the first target with a handler runs it.
// Returns whether one did.
bool RouteCommand(int id, const std::vector<CCmdTarget*>& route);

// The state of command `id` along `route`: the first target with an update
// handler decides; else the command is enabled when some target handles it
// and disabled otherwise.
CCmdUI RouteUpdate(int id, const std::vector<CCmdTarget*>& route);

}  // namespace gui
