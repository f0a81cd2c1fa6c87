// The counted pointer in which wrapper operations hand their objects out; it converts freely to and
// from SmartPtr and adds the held object's installer handle.
#pragma once

#include "msi/SmartPtr.h"
#include "platform/win32/windows_types.h"

template <class T>
class MsiSmartPtr : public SmartPtr<T> {
public:
    MsiSmartPtr() noexcept = default;
    MsiSmartPtr(T* object) noexcept : SmartPtr<T>(object) {}
    MsiSmartPtr(const SmartPtr<T>& other) noexcept : SmartPtr<T>(other) {}
    MsiSmartPtr(SmartPtr<T>&& other) noexcept : SmartPtr<T>(std::move(other)) {}
    MsiSmartPtr(const MsiSmartPtr& other) noexcept : SmartPtr<T>(other) {}
    MsiSmartPtr(MsiSmartPtr&& other) noexcept : SmartPtr<T>(std::move(other)) {}
    ~MsiSmartPtr() override = default;

    MsiSmartPtr& operator=(const SmartPtr<T>& other) noexcept
    {
        SmartPtr<T>::operator=(other);
        return *this;
    }
    MsiSmartPtr& operator=(const MsiSmartPtr& other) noexcept
    {
        SmartPtr<T>::operator=(other);
        return *this;
    }
    MsiSmartPtr& operator=(MsiSmartPtr&& other) noexcept
    {
        SmartPtr<T>::operator=(std::move(other));
        return *this;
    }

    // The pointer must not be empty.
    MSIHANDLE GetHandle() const { return this->Get()->GetHandle(); }
};
