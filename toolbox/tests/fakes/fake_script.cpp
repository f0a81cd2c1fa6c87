// The script reader, reply queues and transcript of the fake notification libraries.
#include "fake_script.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#ifndef FAKE_LIBRARY_TAG
#error "FAKE_LIBRARY_TAG names the library in transcripts"
#endif
#ifndef FAKE_SCRIPT_VARIABLE
#error "FAKE_SCRIPT_VARIABLE names the environment variable of the script"
#endif

namespace fake_script {
namespace {

// The replies of one export in script order. Once there are replies, next stays a valid index,
// because it stops at the last one instead of running past it.
struct Queue {
    std::vector<Reply> replies;
    size_t next = 0;
};

// Guards the script state in Next and the appending in Record. It is not recursive, so neither may
// call the other while holding it.
std::mutex lock;
bool scriptRead = false;
std::map<std::string, Queue> queues;
Allocator allocator = nullptr;
// Only its address is used, as a handle that is not null and can be recognised when it comes back.
int handleAnchor = 0;

std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    // Going through unsigned char keeps bytes from 0x80 up positive: 0xE9 becomes U+00E9 and not a
    // sign-extended value. Bytes are widened one by one, without decoding UTF-8.
    for (unsigned char c : text)
        wide += static_cast<wchar_t>(c);
    return wide;
}

Reply ParseReply(std::istringstream& line)
{
    Reply reply;
    // A missing or non-numeric status leaves 0 and puts the stream in a failed state, so the
    // getline below reads nothing and the reply has no result.
    line >> reply.status;
    std::string rest;
    std::getline(line, rest);
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string::npos)
        return reply;
    rest = rest.substr(start);
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    // Quotes further inside stay part of the text.
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
        reply.kind = Reply::Text;
        reply.text = Widen(rest.substr(1, rest.size() - 2));
    } else if (rest == "null") {
        reply.kind = Reply::NullText;
    } else if (rest == "empty") {
        reply.kind = Reply::None;
    } else if (rest.rfind("i4:", 0) == 0) {
        reply.kind = Reply::Number;
        // Skips the three characters of the prefix, so "i4:7" gives 7.
        reply.number = std::strtol(rest.c_str() + 3, nullptr, 10);
    } else {
        reply.kind = Reply::OutNumber;
        reply.number = std::strtol(rest.c_str(), nullptr, 10);
    }
    return reply;
}

void ReadScript()
{
    // Set before the variable is looked up, so a missing script is not searched for again on each
    // call and the exports simply answer 0.
    scriptRead = true;
    const char* path = std::getenv(FAKE_SCRIPT_VARIABLE);
    if (!path)
        return;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream line(text);
        std::string name;
        // Skips blank lines and lines starting with #. The name cannot be empty once the
        // extraction has succeeded, so reading its first character is valid.
        if (!(line >> name) || name[0] == '#')
            continue;
        queues[name].replies.push_back(ParseReply(line));
    }
}

}  // namespace

void* Handle()
{
    return &handleAnchor;
}

Reply Next(const char* exportName)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!scriptRead)
        ReadScript();
    // Uses find because indexing the map would add an empty queue for each unscripted export.
    auto it = queues.find(exportName);
    if (it == queues.end() || it->second.replies.empty())
        return Reply{};
    Queue& queue = it->second;
    const Reply reply = queue.replies[queue.next];
    // Advances only while another reply follows. With replies 1 and 0, next goes from 0 to 1 and
    // stays there, so the calls return 1, 0, 0 and so on.
    if (queue.next + 1 < queue.replies.size())
        ++queue.next;
    return reply;
}

std::string Quote(const wchar_t* text)
{
    if (!text)
        return "null";
    std::string out = "\"";
    for (; *text; ++text) {
        if (*text < 0x80) {
            out += static_cast<char>(*text);
        } else {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(*text));
            out += escape;
        }
    }
    return out + "\"";
}

std::string Number(long value)
{
    return std::to_string(value);
}

std::string HandleText(void* handle)
{
    // Names the handle instead of printing its address, which keeps transcripts equal from run to
    // run.
    return handle == Handle() ? "H" : handle ? "stranger" : "null";
}

std::string OutPointer(const void* pointer)
{
    return pointer ? "&" : "null";
}

std::string VariantState(const VARIANT* value)
{
    if (!value)
        return "null";
    // Makes it visible when a caller passes a VARIANT that still holds something.
    return value->vt == VT_EMPTY ? "&empty" : "&dirty";
}

int Record(const char* exportName, const std::string& arguments, const Reply& reply)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const char* path = std::getenv("FAKE_NUDGEL_TRANSCRIPT")) {
        // Opened for appending and closed again on each call, so the line is in the file before
        // the export returns.
        std::ofstream out(path, std::ios::app);
        out << FAKE_LIBRARY_TAG << ' ' << exportName << '(' << arguments << ") -> " << reply.status << '\n';
    }
    return reply.status;
}

// The program's BSTR allocator, named by its address in FAKE_BSTR_ALLOCATOR: a real library shares the
// system's.
Allocator CurrentAllocator()
{
    // The address is cached once found; while the variable is unset, each call looks again.
    if (!allocator)
        if (const char* address = std::getenv("FAKE_BSTR_ALLOCATOR"))
            allocator = reinterpret_cast<Allocator>(std::strtoull(address, nullptr, 16));
    return allocator;
}

// A result that does not fit the export is dropped, since the matching pointer is null. Old
// contents of the VARIANT are overwritten without being freed, and a delivered BSTR becomes the
// caller's to free.
void Deliver(const Reply& reply, VARIANT* value, uint32_t* outNumber)
{
    switch (reply.kind) {
    case Reply::Text:
        if (value) {
            value->vt = VT_BSTR;
            if (Allocator allocate = CurrentAllocator())
                value->bstrVal = allocate(reply.text.c_str());
            else
                value->bstrVal = nullptr;
        }
        break;
    case Reply::NullText:
        if (value) {
            value->vt = VT_BSTR;
            value->bstrVal = nullptr;
        }
        break;
    case Reply::Number:
        if (value) {
            value->vt = VT_I4;
            value->lVal = reply.number;
        }
        break;
    case Reply::OutNumber:
        if (outNumber)
            *outNumber = static_cast<uint32_t>(reply.number);
        break;
    case Reply::None:
        break;
    }
}

std::string Join(std::initializer_list<std::string> parts)
{
    std::string out;
    // An empty result so far means no separator is due. This works because the rendered arguments
    // are not empty: even an empty text is written as two quotes.
    for (const auto& part : parts)
        out += (out.empty() ? "" : ", ") + part;
    return out;
}

int OpenCall(const char* name, const std::string& arguments, void** handle)
{
    const Reply reply = Next(name);
    if (handle)
        *handle = Handle();
    return Record(name, arguments, reply);
}

int HandleCall(const char* name, void* handle)
{
    // Next has released the lock before Record takes it, as arguments are evaluated before the
    // call.
    return Record(name, HandleText(handle), Next(name));
}

int StatusCall(const char* name, const std::string& arguments)
{
    return Record(name, arguments, Next(name));
}

int TextCall(const char* name, const std::string& arguments, VARIANT* value)
{
    const Reply reply = Next(name);
    const int status = Record(name, arguments, reply);
    Deliver(reply, value, nullptr);
    return status;
}

// Passes no VARIANT to Deliver, so text and i4 replies change nothing and only a bare number is
// written.
int NumberCall(const char* name, const std::string& arguments, uint32_t* out)
{
    const Reply reply = Next(name);
    const int status = Record(name, arguments, reply);
    Deliver(reply, nullptr, out);
    return status;
}

}  // namespace fake_script
