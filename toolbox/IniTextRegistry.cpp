// Registry transfer of whole INI objects for dorvex's build: sections as subkeys, items as string values.
// Reading feeds the registry content through the same line grammar as a file.
#ifdef KOVO_INI_NARROW

#include <set>
#include <string>
#include <vector>

#include "platform/win32/case_compare.h"
#include "platform/win32/code_page.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "toolbox/IniTextBuild.h"

namespace {

using namespace KovoToolbox::Ini;

// Moves an INI object between memory and the registry. Reading collects the whole key into text
// lines and only then passes them to Ini_ReadGeneric, so a registry error on the way leaves the
// object as it was. Writing sets what the object holds and then deletes what it does not hold,
// first for the values of each section and at the end for whole subkeys. Both directions list a
// key to its end before acting on the list, and each opened key sits in a Key that closes it when
// its scope ends.
class Key {
public:
    Key() = default;
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // For one open call on an empty Key: a second open through the same object would overwrite
    // key_ and leave the first handle open.
    PHKEY Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The names of the subkeys of a key, in the ANSI code page.
LSTATUS SubkeyNames(HKEY key, std::vector<std::string>& names) {
    for (DWORD index = 0;; ++index) {
        std::wstring name(256, L'\0');
        DWORD length = static_cast<DWORD>(name.size());
        LSTATUS status = RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // The buffer doubles and the same index is asked again, so a long name is not skipped.
        // length is both input and output and must be set to the new size before each retry.
        while (status == ERROR_MORE_DATA) {
            name.resize(name.size() * 2);
            length = static_cast<DWORD>(name.size());
            status = RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        }
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return status;
        name.resize(length);
        names.push_back(win32::WideToMultiByte(CP_ACP, name));
    }
}

// Registry names match without regard to case.
std::wstring Folded(const std::string& name) { return win32::UpperCase(win32::MultiByteToWide(CP_ACP, name)); }

struct NamedValue {
    std::string name;
    std::string data;
    DWORD type = REG_NONE;
};

LSTATUS Values(HKEY key, std::vector<NamedValue>& values) {
    for (DWORD index = 0;; ++index) {
        NamedValue value;
        value.name.resize(256);
        value.data.resize(1024);
        LSTATUS status;
        for (;;) {
            DWORD nameLength = static_cast<DWORD>(value.name.size());
            DWORD dataLength = static_cast<DWORD>(value.data.size());
            status = RegEnumValueA(key, index, value.name.data(), &nameLength, nullptr, &value.type,
                                   reinterpret_cast<LPBYTE>(value.data.data()), &dataLength);
            if (status != ERROR_MORE_DATA) {
                value.name.resize(nameLength);
                value.data.resize(dataLength);
                break;
            }
            // ERROR_MORE_DATA does not tell which buffer was too short, so both grow. With
            // dataLength reported as 5000, data goes from 1024 to max(2048, 5000) = 5000 and the
            // name buffer from 256 to 512.
            value.name.resize(value.name.size() * 2);
            value.data.resize(std::max<size_t>(value.data.size() * 2, dataLength));
        }
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return status;
        while (!value.data.empty() && value.data.back() == '\0') value.data.pop_back();
        values.push_back(std::move(value));
    }
}

// Hands the registry content to the reader as the lines of an INI text.
struct RegistryLines {
    std::vector<std::string> lines;
    size_t next = 0;

    // Hands out at most capacity characters of the current line and erases them from it, so one
    // reading uses the lines up. A line of 25 characters with capacity 10 goes out as 10, 10 and
    // 5, and only the third call sets lineComplete and moves on. capacity must be above zero, or a
    // non-empty line would never shrink.
    static int Deliver(void* context, char* buffer, int capacity, int* endOfInput, int* lineComplete, int* lineNumber) {
        auto& self = *static_cast<RegistryLines*>(context);
        if (self.next == self.lines.size()) {
            buffer[0] = '\0';
            *endOfInput = 1;
            return 0;
        }
        std::string& line = self.lines[self.next];
        const size_t take = std::min(line.size(), static_cast<size_t>(capacity));
        line.copy(buffer, take);
        buffer[take] = '\0';
        line.erase(0, take);
        *lineNumber = static_cast<int>(self.next) + 1;
        if (line.empty()) {
            *lineComplete = 1;
            ++self.next;
        }
        return 0;
    }
};

}  // namespace

int Ini_ReadFromRegistry(IniHandle* handle, HKEY rootKey, const char* baseKey) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return GuardMemory([&] {
        Key base;
        // A null baseKey becomes the empty name, which opens rootKey itself.
        if (RegOpenKeyExA(rootKey, baseKey ? baseKey : "", 0, KEY_READ, base.Out()) != ERROR_SUCCESS)
            return static_cast<int>(INI_ERR_OPEN_FOR_READING);
        std::vector<std::string> sections;
        if (SubkeyNames(base.Get(), sections) != ERROR_SUCCESS) return static_cast<int>(INI_ERR_READ_FAILED);
        RegistryLines source;
        for (const std::string& section : sections) {
            Key key;
            std::vector<NamedValue> values;
            if (RegOpenKeyExA(base.Get(), section.c_str(), 0, KEY_READ, key.Out()) != ERROR_SUCCESS ||
                Values(key.Get(), values) != ERROR_SUCCESS)
                return static_cast<int>(INI_ERR_READ_FAILED);
            source.lines.push_back("[" + section + "]");
            // Only string values become items; numbers and binary data are passed over.
            // REG_EXPAND_SZ text is taken as stored, with a part such as %PATH% left unexpanded.
            for (const NamedValue& v : values)
                if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) source.lines.push_back(v.name + "=" + v.data);
        }
        return Ini_ReadGeneric(handle, RegistryLines::Deliver, &source);
    });
}

int Ini_WriteToRegistry(IniHandle* handle, HKEY rootKey, const char* baseKey) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return GuardMemory([&] {
        // A backslash separates keys in a registry path, so a section named a\b would land in a
        // subkey b of a. The names are checked before the first key is created, so a refused
        // object changes nothing.
        for (const auto& section : handle->sections.entries)
            if (section->Name().find('\\') != std::string_view::npos) return static_cast<int>(INI_ERR_NOT_WRITABLE_NARROW);
        Key base;
        if (RegCreateKeyExA(rootKey, baseKey ? baseKey : "", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, base.Out(), nullptr) != ERROR_SUCCESS)
            return static_cast<int>(INI_ERR_NOT_WRITABLE_NARROW);
        // Add and replace first, so that a failure part-way loses nothing that was there before.
        std::set<std::wstring> keptSections;
        for (const auto& section : handle->sections.entries) {
            Key key;
            if (RegCreateKeyExA(base.Get(), section->NameData(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, key.Out(), nullptr) != ERROR_SUCCESS)
                return static_cast<int>(INI_ERR_NOT_WRITABLE_NARROW);
            std::set<std::wstring> keptValues;
            for (const Item& item : section->items.entries) {
                std::string data;
                if (item.QuoteChar()) data.push_back(item.QuoteChar());
                data.append(item.Value());
                if (item.QuoteChar()) data.push_back(item.QuoteChar());
                const std::string tag(item.Tag());
                // The size counts the terminating zero, as REG_SZ requires: the text on is stored
                // as 3 bytes.
                if (RegSetValueExA(key.Get(), tag.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>(data.size() + 1)) != ERROR_SUCCESS)
                    return static_cast<int>(INI_ERR_WRITE_FAILED);
                // Setting Color over an existing COLOR changes that same value, which may keep its
                // old spelling. Compared without folding, the value just written would look left
                // over and be deleted below.
                keptValues.insert(Folded(tag));
            }
            // The list is complete before the first deletion, because removing a value during an
            // enumeration by index shifts the later ones. It holds values of every type, so a
            // number without a matching tag goes too.
            std::vector<NamedValue> existing;
            if (Values(key.Get(), existing) != ERROR_SUCCESS) return static_cast<int>(INI_ERR_WRITE_FAILED);
            for (const NamedValue& v : existing)
                if (!keptValues.count(Folded(v.name)))
                    RegDeleteValueA(key.Get(), v.name.c_str());
            keptSections.insert(Folded(std::string(section->Name())));
        }
        std::vector<std::string> subkeys;
        if (SubkeyNames(base.Get(), subkeys) != ERROR_SUCCESS) return static_cast<int>(INI_ERR_WRITE_FAILED);
        for (const std::string& name : subkeys)
            if (!keptSections.count(Folded(name)))
                RegDeleteTreeW(base.Get(), win32::MultiByteToWide(CP_ACP, name).c_str());
        return static_cast<int>(INI_OK);
    });
}

#endif
