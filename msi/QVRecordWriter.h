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

// The writes of one whole record in one store transaction: a transaction per value costs more than the value, and a
// record that a failed write cut short is not left behind. Inside a batch already open (an install's action), the
// writes go in as that batch's.
class QVRecordBatch {
public:
    QVRecordBatch();
    // Drops the writes unless they were kept.
    ~QVRecordBatch();
    QVRecordBatch(const QVRecordBatch&) = delete;
    QVRecordBatch& operator=(const QVRecordBatch&) = delete;

    // Commits the writes; raises CKOVOUNIST_CANNOT_ACCESS_REGISTRY naming keyText when they cannot be kept.
    void Keep(const std::wstring& keyText);

private:
    bool open_ = false;
};
