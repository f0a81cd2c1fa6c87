// The summary blocks of the confirm-start page: what the install will do, gathered from the distribution when a
// block is made, written as rich text into a rich edit or as "installSummary" elements of the install cache.
#pragma once

#include "wizard/FormatModifier.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CDistribution;
class CFeature;
class CFeatureTree;
class CPart;

// The format lists every summary shares; made once for the process.
struct SummaryFormats {
    FormatModifierList body;
    FormatModifierList blockTitle;
    FormatModifierList bulletLine;
    FormatModifierList warning;
    static const SummaryFormats& Get();
};

class ISummaryBlock {
public:
    explicit ISummaryBlock(UINT titleId) : titleId_(titleId) {}
    virtual ~ISummaryBlock() = default;
    ISummaryBlock(const ISummaryBlock&) = delete;
    ISummaryBlock& operator=(const ISummaryBlock&) = delete;

    virtual bool HasContent() const = 0;
    virtual bool GetTitle(std::wstring& title) const;
    virtual void Write(ui::RichEditControl& control) = 0;
    virtual void WriteToLog() = 0;
    UINT GetTitleId() const { return titleId_; }

protected:
    // One "installSummary" element of the install cache under this block's title.
    void LogLine(const std::wstring& text, const std::wstring* indentation = nullptr) const;
    UINT titleId_;
};

// A text written before a line in a format of its own.
struct FormattedText {
    std::wstring text;
    FormatModifierList format;
};

struct FeatureListEntry {
    CFeature* feature = nullptr;
    // Empty: the feature's title.
    std::wstring text;
    std::optional<FormattedText> prefix;
    bool collapse = false;
};

class FeatureListBlock : public ISummaryBlock {
public:
    enum Kind { kAddingOrChanging = 0, kRemoving = 1, kUpgrading = 2, kCannotInstall = 3 };
    using PartFilter = bool (CPart::*)();

    FeatureListBlock(UINT titleId, CDistribution& distribution, int kind, PartFilter filter);

    bool HasContent() const override { return !entries_.empty() || otherParts_; }
    void Write(ui::RichEditControl& control) override;
    void WriteToLog() override;

    const std::vector<FeatureListEntry>& Entries() const { return entries_; }
    bool HasOtherParts() const { return otherParts_; }

    bool HasChange(const CFeature* feature) const;
    bool HasChangedDescendant(const CFeatureTree& tree, const CFeature* feature) const;
    void CollectFeatures(int kind, std::vector<FeatureListEntry>& entries, const CFeatureTree& tree,
                         CFeature* parent, int depth);

private:
    // Whether the entry stays out of the list for repeating the previous entry's collapsed line.
    static bool IsCollapsedRepeat(const FeatureListEntry& entry, const FeatureListEntry* previous);
    static int ShownAncestorCount(const CFeature& feature);
    std::wstring EntryLine(const FeatureListEntry& entry) const;

    CDistribution& distribution_;
    std::vector<FeatureListEntry> entries_;
    bool otherParts_ = false;
};

class PatchBlock : public ISummaryBlock {
public:
    PatchBlock(UINT titleId, CDistribution& distribution);
    bool HasContent() const override { return !names_.empty() || unnamed_; }
    void Write(ui::RichEditControl& control) override;
    void WriteToLog() override;
    const std::set<std::wstring>& Names() const { return names_; }

private:
    CDistribution& distribution_;
    std::set<std::wstring> names_;
    bool unnamed_ = false;
};

class LinkedDistBlock : public ISummaryBlock {
public:
    LinkedDistBlock(UINT titleId, CDistribution& distribution);
    bool HasContent() const override { return !titles_.empty(); }
    void Write(ui::RichEditControl& control) override;
    void WriteToLog() override {}
    const std::vector<std::wstring>& Titles() const { return titles_; }

private:
    std::vector<std::wstring> titles_;
};

class BrokenProductsBlock : public ISummaryBlock {
public:
    // backText: the frame's Back button text, named in the closing advice.
    BrokenProductsBlock(UINT titleId, const std::wstring& backText, CDistribution& distribution);
    bool HasContent() const override { return !lines_.empty(); }
    void Write(ui::RichEditControl& control) override;
    void WriteToLog() override;
    const std::vector<std::wstring>& Lines() const { return lines_; }
    // "<< &Back" gives "Back".
    static std::wstring PlainButtonText(const std::wstring& text);

private:
    std::wstring backText_;
    std::vector<std::wstring> lines_;
};

class NothingToDoBlock : public ISummaryBlock {
public:
    NothingToDoBlock(UINT titleId, CDistribution&) : ISummaryBlock(titleId) {}
    bool HasContent() const override { return hasContent_; }
    void SetHasContent(bool value) { hasContent_ = value; }
    void Write(ui::RichEditControl& control) override;
    void WriteToLog() override;

private:
    bool hasContent_ = false;
};

// The page's blocks in the order they are written, and the install cache's, each with its title.
struct InstallSummary {
    std::vector<std::unique_ptr<ISummaryBlock>> blocks;
    // For the page: true when something will be installed, upgraded, updated, removed or prompted for.
    bool hasWork = false;

    static InstallSummary ForPage(CDistribution& distribution, const std::wstring& backText);
    static InstallSummary ForInstallCache(CDistribution& distribution);
    // Blocks with content, one empty line between them, each under its title.
    void Write(ui::RichEditControl& control) const;
    void WriteToLog() const;
};
