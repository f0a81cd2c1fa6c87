// How the installed-software records write: a subkey created (KEY_WRITE) for the life of a scope, with typed
// value writes; every failure raises CKOVOUNIST_CANNOT_ACCESS_REGISTRY naming the key and the value.
#pragma once

#include "platform/win32/registry.h"

#include <string>

class QVRecordWriter {
public:
    // Creates subKey of parent; parentText is the text of parent ("HKEY_LOCAL_MACHINE\...\"), which the
    // subkey's own text extends by the name and a backslash. An empty subKey opens parent itself.
    QVRecordWriter(const std::wstring& parentText, HKEY parent, const std::wstring& subKey);
    ~QVRecordWriter();
    QVRecordWriter(const QVRecordWriter&) = delete;
    QVRecordWriter& operator=(const QVRecordWriter&) = delete;

    void Text(const wchar_t* name, const std::wstring& text);
    void Number(const wchar_t* name, DWORD number);

    operator HKEY() const { return key_; }
    const std::wstring& KeyText() const { return text_; }

private:
    HKEY key_ = nullptr;
    std::wstring text_;
};
