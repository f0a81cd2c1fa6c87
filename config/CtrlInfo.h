// The control records a page creates from setup.ini: a text (literal, a string id or a file's contents) with its
// optional rectangle, and the buttons and check boxes built on it. Making their windows belongs to the wizard.
#pragma once

#include "platform/win32/draw_text.h"

#include <string>

class CtrlInfo {
public:
    virtual ~CtrlInfo() = default;

    // Copies the file to a temporary file of the application (kept as the text file path) and reads the file
    // whole into the text, in its encoding: UTF-16 or UTF-8 by its byte-order mark, else the UI code page.
    // A file that does not open, is no regular file or is larger than kTextFileLimit leaves the text and the
    // path and gets a log line.
    void LoadTextFile(const std::wstring& path);

    static constexpr uint64_t kTextFileLimit = 16u << 20;

    std::wstring text;
    std::wstring textFilePath;
    bool valid = false;
    DWORD style = 0, extendedStyle = 0, moreStyle = 0, moreExtendedStyle = 0;
    bool defaultRect = true;
    RECT rect{0, 0, 0, 0};
};

class TextCtrlInfo : public CtrlInfo {};

class RTFTextCtrlInfo : public TextCtrlInfo {};

class ButtonInfo : public CtrlInfo {
public:
    int actionKind = 0;  // 0 opens a URL, 1 runs a program
    std::wstring actionTarget;
};

class CheckboxInfo : public ButtonInfo {
public:
    bool defaultState = true;
    std::wstring stateProperty;
};

// The text of a file: UTF-16 (little or big endian) or UTF-8 by its byte-order mark, else the code page; the
// text ends at its first zero character.
std::wstring DecodeTextFile(const std::string& bytes, UINT codePage);
