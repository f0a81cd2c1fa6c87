// The one instance per process that every list of installed-software records has: built on first use, and
// built afresh after the list was destroyed.
#pragma once

#include <new>

template <typename List>
class QVProcessWideList {
public:
    // Null when the list cannot be allocated.
    static List* Instance()
    {
        if (!Slot())
            Slot() = new (std::nothrow) List();
        return Slot();
    }
    static List* Get() { return Instance(); }

protected:
    QVProcessWideList() = default;
    ~QVProcessWideList()
    {
        if (Slot() == static_cast<List*>(this))
            Slot() = nullptr;
    }

private:
    static List*& Slot()
    {
        static List* list = nullptr;
        return list;
    }
};
