// The format modifiers of the rich-text writer and their ordered list: small rules that change a paragraph and a
// character format record, applied in order to the process-wide default formats and then to a rich edit's
// selection.
#pragma once

#include "platform/ui/rich_edit.h"
#include "platform/ui/rich_edit_types.h"

#include <vector>

class IFormatModifier {
public:
    virtual ~IFormatModifier() = default;
    virtual void ApplyFormat(PARAFORMAT2& paragraph, CHARFORMAT2W& characters) const = 0;
};

// Sets or clears one effect bit (CFE_BOLD or CFE_UNDERLINE).
template <DWORD Effect>
class FontEffectModifier : public IFormatModifier {
public:
    explicit FontEffectModifier(bool on) : on_(on) {}
    void ApplyFormat(PARAFORMAT2&, CHARFORMAT2W& characters) const override
    {
        characters.dwEffects = on_ ? (characters.dwEffects | Effect) : (characters.dwEffects & ~Effect);
    }

private:
    bool on_;
};

class FontSizeModifier : public IFormatModifier {
public:
    explicit FontSizeModifier(int points) : twips_(points * 20) {}
    void ApplyFormat(PARAFORMAT2&, CHARFORMAT2W& characters) const override { characters.yHeight = twips_; }

private:
    LONG twips_;
};

class FontColorModifier : public IFormatModifier {
public:
    explicit FontColorModifier(COLORREF color) : color_(color) {}
    void ApplyFormat(PARAFORMAT2&, CHARFORMAT2W& characters) const override { characters.crTextColor = color_; }

private:
    COLORREF color_;
};

class ParaBulletModifier : public IFormatModifier {
public:
    explicit ParaBulletModifier(bool on) : on_(on) {}
    void ApplyFormat(PARAFORMAT2& paragraph, CHARFORMAT2W&) const override
    {
        paragraph.wNumbering = on_ ? PFN_BULLET : 0;
    }

private:
    bool on_;
};

class ParaLeftIndentModifier : public IFormatModifier {
public:
    ParaLeftIndentModifier(int twips, bool relative) : twips_(twips), relative_(relative) {}
    void ApplyFormat(PARAFORMAT2& paragraph, CHARFORMAT2W&) const override
    {
        paragraph.dxStartIndent = relative_ ? paragraph.dxStartIndent + twips_ : twips_;
    }

private:
    LONG twips_;
    bool relative_;
};

class ParaRightIndentModifier : public IFormatModifier {
public:
    ParaRightIndentModifier(int twips, bool relative) : twips_(twips), relative_(relative) {}
    void ApplyFormat(PARAFORMAT2& paragraph, CHARFORMAT2W&) const override
    {
        paragraph.dxRightIndent = relative_ ? paragraph.dxRightIndent + twips_ : twips_;
    }

private:
    LONG twips_;
    bool relative_;
};

// Relative: the first line moves, the following lines stay. Absolute: the first line stands twips to the right
// of where the following lines stand.
class ParaFirstIndentModifier : public IFormatModifier {
public:
    ParaFirstIndentModifier(int twips, bool relative) : twips_(twips), relative_(relative) {}
    void ApplyFormat(PARAFORMAT2& paragraph, CHARFORMAT2W&) const override
    {
        if (relative_) {
            paragraph.dxStartIndent += twips_;
            paragraph.dxOffset -= twips_;
        } else {
            paragraph.dxStartIndent = paragraph.dxStartIndent + paragraph.dxOffset + twips_;
            paragraph.dxOffset = -twips_;
        }
    }

private:
    LONG twips_;
    bool relative_;
};

// An ordered list of modifiers it does not own: each must outlive the lists that hold it.
class FormatModifierList {
public:
    FormatModifierList();
    // The array ends with a null pointer.
    explicit FormatModifierList(IFormatModifier* const* modifiers);
    FormatModifierList(const FormatModifierList& other) = default;
    FormatModifierList& operator=(const FormatModifierList& other) = default;

    // Returns the new count: the 1-based position of the modifier added.
    int Add(IFormatModifier* modifier);
    // position: 1-based, one that exists.
    void RemoveAt(int position);
    int GetCount() const { return static_cast<int>(modifiers_.size()); }

    // The defaults changed by every modifier in order, as both records.
    void Compose(PARAFORMAT2& paragraph, CHARFORMAT2W& characters) const;
    // Sets the composed formats on the control's selection, handed over as the basic records (156 and 92 bytes).
    void ApplyTo(ui::RichEditControl& control) const;

    // Builds the process's default formats once, whichever thread comes first.
    static void InitDefaultFormats();
    static const PARAFORMAT2& DefaultParagraphFormat();
    static const CHARFORMAT2W& DefaultCharacterFormat();

private:
    std::vector<IFormatModifier*> modifiers_;
};
