// The one message-box hook and the headless default.
#include "platform/win32/message_box.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace win32 {
namespace {

std::mutex handlerMutex;
// Function-local so the handler exists before its first use, whatever the order of static
// construction; callers hold handlerMutex.
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}

// Takes each wchar_t as one code point and encodes it in one to four bytes: U+20AC becomes E2 82
// AC.
std::string MessageUtf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

// Returns the handler it replaces so that the caller can put it back; an empty one brings back
// HeadlessMessageBox.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> guard(handlerMutex);
    MessageBoxHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

std::vector<int> MessageBoxButtons(UINT type)
{
    static const std::vector<std::vector<int>> buttons = {
        {IDOK},
        {IDOK, IDCANCEL},
        {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO},
        {IDRETRY, IDCANCEL},
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
    };
    // The low bits index the table; a value past its end falls back to OK alone.
    const UINT set = type & MB_TYPEMASK;
    return set < buttons.size() ? buttons[set] : buttons[0];
}

int DefaultMessageBoxAnswer(UINT type)
{
    const std::vector<int> row = MessageBoxButtons(type);
    // MB_YESNO | MB_DEFBUTTON2 gives index 1, hence IDNO; an index beyond the row picks the first
    // button.
    const size_t index = (type & MB_DEFMASK) >> 8;
    return index < row.size() ? row[index] : row[0];
}

int MessageBoxEscapeAnswer(UINT type)
{
    const std::vector<int> row = MessageBoxButtons(type);
    // Cancel is preferred to No. A lone OK box answers IDOK, and abort/retry/ignore gives 0, as
    // neither answer is in its row.
    for (int answer : {IDCANCEL, IDNO})
        if (std::find(row.begin(), row.end(), answer) != row.end())
            return answer;
    return row.size() == 1 ? IDOK : 0;
}

int HeadlessMessageBox(const MessageBoxRequest& request)
{
    const int answer = DefaultMessageBoxAnswer(request.type);
    std::fprintf(stderr, "[message box 0x%X] %s: %s -> %d\n", request.type, MessageUtf8(request.caption).c_str(),
                 MessageUtf8(request.text).c_str(), answer);
    return answer;
}

}  // namespace win32

extern "C" {

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    win32::MessageBoxRequest request{owner, text ? text : L"", caption ? caption : L"Error", type};
    win32::MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> guard(win32::handlerMutex);
        // Copied out so the handler runs without the lock: it may open another box or change the
        // handler without deadlock.
        handler = win32::Handler();
    }
    return handler ? handler(request) : win32::HeadlessMessageBox(request);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    // Narrow boxes carry ASCII texts in this system; wider characters pass through byte by byte.
    std::wstring wtext, wcaption;
    // The step through unsigned char keeps bytes from 0x80 up positive: 0xE9 becomes U+00E9. A
    // null text yields an empty string.
    for (const char* p = text; p && *p; ++p)
        wtext += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    for (const char* p = caption; p && *p; ++p)
        wcaption += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    // A null caption stays null so that MessageBoxW supplies "Error"; an empty one stays empty.
    return MessageBoxW(owner, wtext.c_str(), caption ? wcaption.c_str() : nullptr, type);
}

}  // extern "C"
