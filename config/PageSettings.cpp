/*
 * Fills the records of the pages that have settings of their own, taking values from setup.ini and
 * texts through ReadText. Each Read starts with DialogInfo::Read, and the directory, fast-startup
 * and installation-type records go no further when the page is not enabled after it. Problems such
 * as an unknown key or a missing section are added to the caller's list while reading carries on
 * where it can, so one pass can report several. The accessors work on what Read has stored, so
 * Read has to come first.
 */
#include "config/PageSettings.h"

#include "app/InstallerErrors.h"
#include "config/DistributionBase.h"
#include "config/LinkedDistributionInfo.h"
#include "config/ResourceModules.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/gdi_fonts.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "toolbox/WindowsVersion.h"

#include <cwctype>

namespace {

// Gives an empty string when the resource is missing. Texts longer than 511 characters are cut, as
// the buffer also holds the terminator.
std::wstring PageResourceString(UINT id)
{
    wchar_t buffer[512];
    const int length = LoadStringW(AfxGetResourceHandle(), id, buffer, 512);
    return length > 0 ? std::wstring(buffer, length) : std::wstring();
}

// Compares without regard to case, character by character; the length test comes first so that the
// loop can index both strings.
bool PageKeyIs(const std::wstring& key, const wchar_t* name)
{
    const std::wstring other(name);
    if (key.size() != other.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (std::towlower(key[i]) != std::towlower(other[i]))
            return false;
    return true;
}

}  // namespace

void CConfigInfo::WelcomeDialogInfo::Read(IniFileErrors::List& problems)
{
    DialogInfo::Read(problems);
    const HMODULE custom = GetCustomResourceModule();
    std::wstring text;
    // Default position of the title; ReadText gets its address and can replace it.
    RECT rect{60, 92, 320, 120};
    try {
        ReadText(L"Strings", L"WelcomeTitle", custom, text, &rect);
        // Only height and weight are set, in the mask as well as in the font, so these two fields
        // are the ones the title defines itself.
        LOGFONTW mask{}, font{};
        mask.lfHeight = 1;
        mask.lfWeight = 1;
        HDC screen = GetDC(nullptr);
        // Converts 12 points to pixels at the screen's resolution: at 96 dpi, 12 * 96 / 72 = 16,
        // so lfHeight is -16. The negative sign makes GDI take it as character height rather than
        // cell height.
        font.lfHeight = -MulDiv(12, GetDeviceCaps(screen, LOGPIXELSY), 72);
        ReleaseDC(nullptr, screen);
        font.lfWeight = 800;
        AddControl(text, rect, &mask, &font, 0, nullptr);
    } catch (const ResourceNotFound&) {
        // A missing title is only recorded, so the body text and the progress settings below are
        // still read.
        IniFileErrors::Add(problems, IniResourceNotFound, L"Strings", L"WelcomeTitle");
    }
    // Set afresh, because the rectangle still holds the title's position.
    rect = RECT{60, 120, 320, 222};
    try {
        ReadText(L"Strings", L"WelcomeText", custom, text, &rect);
        AddTextItem(text, rect, 0, nullptr);
    } catch (const ResourceNotFound&) {
        IniFileErrors::Add(problems, IniResourceNotFound, L"Strings", L"WelcomeText");
    }
    int value = 0;
    config_->ReadInt(L"InitProgress", L"left", value, 0, nullptr);
    progressRect.left = value;
    config_->ReadInt(L"InitProgress", L"top", value, 0, nullptr);
    progressRect.top = value;
    config_->ReadInt(L"InitProgress", L"right", value, 0, nullptr);
    progressRect.right = value;
    config_->ReadInt(L"InitProgress", L"bottom", value, 0, nullptr);
    progressRect.bottom = value;
    int red = 0, green = 0, blue = 0;
    config_->ReadInt(L"InitProgress", L"red", red, 0, nullptr);
    config_->ReadInt(L"InitProgress", L"green", green, 0, nullptr);
    config_->ReadInt(L"InitProgress", L"blue", blue, 0, nullptr);
    // The casts keep the low eight bits of each component, so 255 stays 255 but 256 becomes 0.
    progressColor = RGB(static_cast<BYTE>(red), static_cast<BYTE>(green), static_cast<BYTE>(blue));
    config_->ReadInt(L"Settings", L"WelcomeAutoAdvance", value, 0, nullptr);
    autoAdvance = value != 0;
}

void CConfigInfo::UserInfoDialogInfo::Read(IniFileErrors::List& problems)
{
    DialogInfo::Read(problems);
    // The last text is the default: without these keys the page works with the USERNAME and
    // COMPANYNAME properties, and the two default entries below are empty.
    config_->ReadString(L"UserInfoDialog", L"RegUserProp", userProperty, L"USERNAME", nullptr);
    config_->ReadString(L"UserInfoDialog", L"RegCompanyProp", companyProperty, L"COMPANYNAME", nullptr);
    config_->ReadString(L"UserInfoDialog", L"User", defaultUser, L"", nullptr);
    config_->ReadString(L"UserInfoDialog", L"Company", defaultCompany, L"", nullptr);
    ReadText(L"UserInfoDialog", L"ExtraText", GetCustomResourceModule(), extraText, &extraRect);
}

// Reads the label for directory n from the key DirnEditLabel, for example Dir2EditLabel. A label
// that is empty falls back to string resource 280, whereas a missing resource is reported and
// leaves the label empty.
std::wstring CConfigInfo::SingleDirectoryDialogInfo::ReadLabel(int number, IniFileErrors::List& problems)
{
    wchar_t key[32];
    _snwprintf_s(key, 32, 31, L"Dir%dEditLabel", number);
    std::wstring label;
    try {
        ReadText(dialogSection_.c_str(), key, GetCustomResourceModule(), label, nullptr);
    } catch (const ResourceNotFound&) {
        IniFileErrors::Add(problems, IniResourceNotFound, dialogSection_.c_str(), key);
        return L"";
    }
    return label.empty() ? PageResourceString(280) : label;
}

void CConfigInfo::SingleDirectoryDialogInfo::Read(IniFileErrors::List& problems)
{
    DialogInfo::Read(problems);
    if (!enabled_)
        return;
    // Keys are read as Dir1, Dir2 and so on until one is not found, so a gap ends the list: with
    // Dir1 and Dir3 present, only Dir1 is taken.
    for (int number = 1;; ++number) {
        wchar_t key[32];
        _snwprintf_s(key, 32, 31, L"Dir%d", number);
        std::wstring property;
        if (!config_->ReadString(dialogSection_.c_str(), key, property, L"", nullptr)) {
            // Without a Dir1 key the page still offers one directory, QVDIR, which can have its
            // own Dir1EditLabel.
            if (number == 1)
                directories.emplace_back(L"QVDIR", ReadLabel(1, problems));
            break;
        }
        directories.emplace_back(property, ReadLabel(number, problems));
        // The seventh and later directories are reported as bad keys but stay in the list.
        if (number >= 7)
            IniFileErrors::Add(problems, IniBadKey, dialogSection_.c_str(), key, property.c_str());
    }
    const HMODULE custom = GetCustomResourceModule();
    struct TextKey {
        const wchar_t* key;
        RECT rect;
        bool navy;
    };
    for (TextKey entry : {TextKey{L"DirText1", {40, 68, 307, 107}, false}, TextKey{L"DirText2", {40, 115, 307, 154}, true}}) {
        std::wstring text;
        try {
            ReadText(dialogSection_.c_str(), entry.key, custom, text, &entry.rect);
        } catch (const ResourceNotFound&) {
            IniFileErrors::Add(problems, IniResourceNotFound, L"Strings", entry.key);
            continue;
        }
        if (text.empty())
            continue;
        const COLORREF navy = RGB(0, 0, 128);
        AddTextItem(text, entry.rect, 0, entry.navy ? &navy : nullptr);
        // Ends up as the rectangle of the last text that was added, and stays all zeros when
        // neither text is present.
        directoryTextRect = entry.rect;
    }
}

// An index past the end leaves both output strings untouched, so the caller must compare the
// result with the index before using them.
size_t CConfigInfo::SingleDirectoryDialogInfo::GetDirectory(size_t index, std::wstring& property,
                                                            std::wstring& label) const
{
    if (index >= directories.size())
        return directories.size();
    property = directories[index].first;
    label = directories[index].second;
    return index;
}

void CConfigInfo::SingleDirectoryDialogInfo::RemoveUnavailableDirectories()
{
    // Under WOW64 the list is left whole; the filter below applies otherwise.
    if (KovoToolbox::IsWow64())
        return;
    const CDistributionBase& distribution = config_->GetDistribution();
    std::erase_if(directories, [&](const auto& entry) {
        // An equality test, not a bit test: an entry goes only when its attributes are exactly 2.
        return distribution.GetPathsDefinitionAttributes(entry.first.c_str()) == 2;
    });
}

void CConfigInfo::WinFastStartupDialogInfo::Read(IniFileErrors::List& problems)
{
    DialogInfo::Read(problems);
    if (!enabled_)
        return;
    int state = 1;
    config_->ReadInt(L"WinFastStartupDialog", L"CheckboxDefaultState", state, 1, nullptr);
    // Any value other than 0 checks the box. A disabled page never gets here and keeps the default
    // of true.
    checkboxDefault = state != 0;
}

void CConfigInfo::InstallTypeDialogInfo::Read(IniFileErrors::List& problems)
{
    DialogInfo::Read(problems);
    if (!enabled_)
        return;
    SectionMap entries;
    std::vector<std::wstring> keys, values;
    // Without at least one type there is nothing to choose from, so types_ stays empty and the
    // missing section is reported.
    if (config_->ReadSection(L"Installation Types", entries, true, &keys, &values) == 0 || keys.empty()) {
        IniFileErrors::Add(problems, IniMissingSection, L"Installation Types");
        return;
    }
    // The first pass creates the types in the order of the keys; the second fills each one from
    // the section that bears its name.
    for (const auto& key : keys) {
        InstallType type;
        type.name = key;
        types_.push_back(type);
    }
    const HMODULE custom = GetCustomResourceModule();
    LinkedDistributionInfo* linked = config_->GetLinkedDistributionInfo();
    for (InstallType& type : types_) {
        const KovoToolbox::IniDocument& document = config_->GetIniDocument();
        if (!document.HasSection(type.name)) {
            IniFileErrors::Add(problems, IniMissingSection, type.name.c_str());
            // The type remains in the list with only its name, so the indexes of the others do not
            // shift.
            continue;
        }
        for (const auto& [key, value] : document.FindSection(type.name).items) {
            // Parsed for every key up front; text that does not start with a number gives 0, which
            // the Icon branch ignores.
            const int number = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
            // Key names are matched exactly, case included, while the Icon values below are
            // matched in any case.
            if (key == L"Label") {
                LoadModuleString(custom, static_cast<UINT>(number), type.label);
            } else if (key == L"Text") {
                LoadModuleString(custom, static_cast<UINT>(number), type.text);
            } else if (key == L"Icon") {
                if (PageKeyIs(value, L"Custom"))
                    type.icon.Set(WORD(503));
                else if (PageKeyIs(value, L"Typical"))
                    type.icon.Set(WORD(237));
                else if (PageKeyIs(value, L"Complete"))
                    type.icon.Set(WORD(236));
                else
                    IniFileErrors::Add(problems, IniBadValue, L"Installation Types", L"Icon", value.c_str());
            } else if (key == L"Level") {
                type.level = number;
            } else if (key == L"Custom") {
                type.custom = number != 0;
            } else {
                try {
                    // Any other key has to name a linked distribution. With no linked
                    // distributions at all, the throw leads to the same handler as an unknown
                    // name, so both end as a bad key.
                    if (!linked)
                        throw ObjectNotFound(__FILE__, __LINE__, typeid(CLinkedDistribution), L".ini key", key.c_str());
                    linked->GetLinkedDistributions().FindByKey(key);
                    type.linkedChoices.emplace(key, number);
                } catch (const ObjectNotFound&) {
                    IniFileErrors::Add(problems, IniBadKey, type.name.c_str(), key.c_str());
                }
            }
        }
    }
}

const CConfigInfo::InstallType& CConfigInfo::InstallTypeDialogInfo::GetInstallType(size_t index) const
{
    if (index >= types_.size()) {
        const std::wstring text = std::to_wstring(index);
        throw ObjectNotFound(__FILE__, __LINE__, typeid(InstallType), L"index", text.c_str());
    }
    return types_[index];
}

// The comparison respects case. selected_ is -1 until a first call succeeds, and a failed call
// keeps the earlier choice.
bool CConfigInfo::InstallTypeDialogInfo::SelectInstallType(const wchar_t* name)
{
    for (size_t i = 0; i < types_.size(); ++i)
        if (types_[i].name == name) {
            selected_ = static_cast<int>(i);
            return true;
        }
    return false;
}
