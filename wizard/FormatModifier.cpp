// The format-modifier list and the process-wide default formats it starts from.
#include "wizard/FormatModifier.h"

#include "app/DialogTemplateFont.h"
#include "app/OrlaInstallerApp.h"
#include "config/ConfigInfo.h"
#include "config/DistributionInfo.h"

#include <cstring>
#include <mutex>

namespace {

// Both records are filled once, inside the call_once below, and only read afterwards, so readers
// need no lock. Font, size and text colour therefore stay as they were at first use, even if the
// language or system colours change later.
PARAFORMAT2 g_defaultParagraph{};
CHARFORMAT2W g_defaultCharacters{};
std::once_flag g_defaultFormatsBuilt;

// Yields 0 when the application, its configuration or the distribution is absent, so default
// formats can still be built before these exist.
LANGID RichTextSelectedUiLanguage()
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (!app || !app->GetConfig() || !app->GetConfig()->GetDistributionInfo())
        return 0;
    return app->GetConfig()->GetDistributionInfo()->GetUILanguage();
}

// The wizard's dialog font when it was made for the selected language; else one made the way the application
// makes it.
LOGFONTW RichTextWriterFont(LANGID language)
{
    LOGFONTW font{};
    COrlaInstallerApp* app = GetOrlaApp();
    // GetObjectW returns 0 on failure, in which case the font is made afresh, just as when the
    // wizard's font belongs to another language.
    if (app && app->GetDialogFont() && app->GetUILanguage() == language &&
        GetObjectW(app->GetDialogFont(), sizeof font, &font) > 0)
        return font;
    return MakeDialogLogFont(language);
}

void BuildDefaultRichTextFormats()
{
    g_defaultParagraph = PARAFORMAT2{};
    g_defaultParagraph.cbSize = kParaFormat2Size;
    g_defaultParagraph.dwMask = 0x3Fu | PFM_OFFSETINDENT;
    g_defaultParagraph.wAlignment = PFA_LEFT;

    const LOGFONTW font = RichTextWriterFont(RichTextSelectedUiLanguage());
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // A negative lfHeight is a character height in pixels: -12 at 96 dpi gives 9 points, hence a
    // yHeight of 180 twips below. Other values are taken unchanged.
    const int points = font.lfHeight < 0 ? -MulDiv(font.lfHeight, 72, dpi) : font.lfHeight;

    g_defaultCharacters = CHARFORMAT2W{};
    g_defaultCharacters.cbSize = kCharFormat2WSize;
    g_defaultCharacters.dwMask = 0x3Fu | CFM_CHARSET | CFM_OFFSET | CFM_FACE | CFM_COLOR | CFM_SIZE;
    g_defaultCharacters.yHeight = points * 20;
    g_defaultCharacters.crTextColor = GetSysColor(COLOR_WINDOWTEXT);
    g_defaultCharacters.bCharSet = font.lfCharSet;
    g_defaultCharacters.bPitchAndFamily = font.lfPitchAndFamily;
    std::memcpy(g_defaultCharacters.szFaceName, font.lfFaceName, sizeof font.lfFaceName);
    g_defaultCharacters.szFaceName[LF_FACESIZE - 1] = L'\0';
}

}  // namespace

FormatModifierList::FormatModifierList()
{
    InitDefaultFormats();
}

FormatModifierList::FormatModifierList(IFormatModifier* const* modifiers)
{
    InitDefaultFormats();
    // A null array is accepted and leaves the list empty.
    for (; modifiers && *modifiers; ++modifiers)
        modifiers_.push_back(*modifiers);
}

int FormatModifierList::Add(IFormatModifier* modifier)
{
    modifiers_.push_back(modifier);
    return GetCount();
}

void FormatModifierList::RemoveAt(int position)
{
    // A position outside 1 to GetCount() is ignored; RemoveAt(GetCount()) takes off the modifier
    // added last.
    if (position >= 1 && position <= GetCount())
        modifiers_.erase(modifiers_.begin() + (position - 1));
}

void FormatModifierList::Compose(PARAFORMAT2& paragraph, CHARFORMAT2W& characters) const
{
    // Starting from the defaults on each call keeps earlier results from adding up. Later
    // modifiers see what earlier ones left: an absolute left indent of 180 followed by a relative
    // 360 gives 540, while the reverse order gives 180.
    paragraph = DefaultParagraphFormat();
    characters = DefaultCharacterFormat();
    for (const IFormatModifier* modifier : modifiers_)
        modifier->ApplyFormat(paragraph, characters);
}

void FormatModifierList::ApplyTo(ui::RichEditControl& control) const
{
    PARAFORMAT2 paragraph;
    CHARFORMAT2W characters;
    Compose(paragraph, characters);
    // The extended records begin with the basic ones, so the smaller cbSize is enough to hand them
    // over as such.
    paragraph.cbSize = kParaFormatSize;
    characters.cbSize = kCharFormatWSize;
    control.HandleMessage(EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&paragraph));
    control.HandleMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&characters));
}

void FormatModifierList::InitDefaultFormats()
{
    std::call_once(g_defaultFormatsBuilt, BuildDefaultRichTextFormats);
}

const PARAFORMAT2& FormatModifierList::DefaultParagraphFormat()
{
    InitDefaultFormats();
    return g_defaultParagraph;
}

const CHARFORMAT2W& FormatModifierList::DefaultCharacterFormat()
{
    InitDefaultFormats();
    return g_defaultCharacters;
}
