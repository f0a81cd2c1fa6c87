// Message maps: each window class states in one table which messages, commands (one id or a range),
// notifications, reflected notifications and registered messages its member functions handle. The window
// procedure walks the class's table, then its base classes' tables.
#pragma once

#include "platform/ui/user32.h"

#include <iterator>

namespace ui {

class Window;

enum class MapKind {
    End,           // closes a table
    Message,       // a message number: LRESULT (WPARAM, LPARAM)
    Command,       // WM_COMMAND of one id with one code (0 also takes accelerators): void ()
    CommandRange,  // WM_COMMAND of ids first..last with code 0 or 1: void (UINT id)
    Notify,        // WM_NOTIFY of one id with one code: void (NMHDR*, LRESULT*)
    NotifyRange,   // WM_NOTIFY of ids first..last with one code: void (UINT id, NMHDR*, LRESULT*)
    Reflected,     // a control's own WM_COMMAND code, WM_NOTIFY code or WM_CTLCOLOR* handed back by its parent
    Registered,    // a registered message whose number a variable holds: LRESULT (WPARAM, LPARAM)
};

using MapThunk = LRESULT (*)(Window& self, UINT message, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    MapKind kind;
    UINT message;  // the message; for Reflected: WM_COMMAND, WM_NOTIFY or WM_CTLCOLORSTATIC
    UINT code;     // notification code (Command, Notify, Reflected)
    UINT firstId;
    UINT lastId;
    const UINT* registered;
    MapThunk thunk;
};

struct MessageMap {
    const MessageMap* base;
    const MessageMapEntry* entries;  // up to an End entry
};

namespace map_detail {

template <class T>
struct MemberOf;
template <class C, class R, class... A>
struct MemberOf<R (C::*)(A...)> {
    using Class = C;
};
template <auto M>
using ClassOf = typename MemberOf<decltype(M)>::Class;

template <auto M>
LRESULT MessageThunk(Window& w, UINT, WPARAM wParam, LPARAM lParam)
{
    return (static_cast<ClassOf<M>&>(w).*M)(wParam, lParam);
}
template <auto M>
LRESULT CommandThunk(Window& w, UINT, WPARAM, LPARAM)
{
    (static_cast<ClassOf<M>&>(w).*M)();
    return 0;
}
template <auto M>
LRESULT CommandRangeThunk(Window& w, UINT, WPARAM wParam, LPARAM)
{
    (static_cast<ClassOf<M>&>(w).*M)(LOWORD(wParam));
    return 0;
}
template <auto M>
LRESULT NotifyThunk(Window& w, UINT, WPARAM, LPARAM lParam)
{
    LRESULT result = 0;
    (static_cast<ClassOf<M>&>(w).*M)(reinterpret_cast<NMHDR*>(lParam), &result);
    return result;
}
template <auto M>
LRESULT NotifyRangeThunk(Window& w, UINT, WPARAM, LPARAM lParam)
{
    LRESULT result = 0;
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    (static_cast<ClassOf<M>&>(w).*M)(static_cast<UINT>(header->idFrom), header, &result);
    return result;
}

}  // namespace map_detail

template <auto M>
constexpr MessageMapEntry OnMessage(UINT message)
{
    return {MapKind::Message, message, 0, 0, 0, nullptr, &map_detail::MessageThunk<M>};
}
template <auto M>
constexpr MessageMapEntry OnCommand(UINT id, UINT code = 0)
{
    return {MapKind::Command, WM_COMMAND, code, id, id, nullptr, &map_detail::CommandThunk<M>};
}
template <auto M>
constexpr MessageMapEntry OnCommandRange(UINT first, UINT last)
{
    return {MapKind::CommandRange, WM_COMMAND, 0, first, last, nullptr, &map_detail::CommandRangeThunk<M>};
}
template <auto M>
constexpr MessageMapEntry OnNotify(UINT id, UINT code)
{
    return {MapKind::Notify, WM_NOTIFY, code, id, id, nullptr, &map_detail::NotifyThunk<M>};
}
template <auto M>
constexpr MessageMapEntry OnNotifyRange(UINT first, UINT last, UINT code)
{
    return {MapKind::NotifyRange, WM_NOTIFY, code, first, last, nullptr, &map_detail::NotifyRangeThunk<M>};
}
// A reflected WM_COMMAND (code) or WM_NOTIFY (code), or WM_CTLCOLORSTATIC (code 0): LRESULT (WPARAM, LPARAM).
template <auto M>
constexpr MessageMapEntry OnReflected(UINT message, UINT code)
{
    return {MapKind::Reflected, message, code, 0, 0, nullptr, &map_detail::MessageThunk<M>};
}
template <auto M>
constexpr MessageMapEntry OnRegistered(const UINT* number)
{
    return {MapKind::Registered, 0, 0, 0, 0, number, &map_detail::MessageThunk<M>};
}

constexpr MessageMapEntry kEndOfMap{MapKind::End, 0, 0, 0, 0, nullptr, nullptr};

}  // namespace ui

// In a class derived from ui::Window.
#define UI_DECLARE_MESSAGE_MAP()                                         \
public:                                                                  \
    const ::ui::MessageMap* GetMessageMap() const override;              \
    static const ::ui::MessageMap* ClassMessageMap();

// UI_BEGIN_MESSAGE_MAP(CFoo, CBar) entries... UI_END_MESSAGE_MAP(); the entries name members as &ThisClass::Name.
#define UI_BEGIN_MESSAGE_MAP(Class, Base)                                                    \
    const ::ui::MessageMap* Class::GetMessageMap() const { return ClassMessageMap(); }      \
    const ::ui::MessageMap* Class::ClassMessageMap()                                        \
    {                                                                                        \
        using ThisClass [[maybe_unused]] = Class;                                            \
        static const ::ui::MessageMap* const baseMap = Base::ClassMessageMap();              \
        static const ::ui::MessageMapEntry entries[] = {
#define UI_END_MESSAGE_MAP()                                                                 \
        ::ui::kEndOfMap};                                                                    \
        static const ::ui::MessageMap map{baseMap, entries};                                 \
        return &map;                                                                         \
    }
