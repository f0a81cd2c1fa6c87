/*
 * Builds the installation summary as an ordered list of blocks and writes it to a rich edit or to
 * the install cache. Feature, patch, linked-distribution and broken-product blocks gather their
 * content from the distribution in their constructors, so a summary shows the choices as they
 * stood then and must be built again after a change. ForPage and ForInstallCache choose the
 * blocks, their titles and their order; Write and WriteToLog then pass over blocks without
 * content. The formats are shared, and their lists hold pointers to modifiers that live as long as
 * the process.
 */
#include "wizard/InstallSummary.h"

#include "app/OrlaInstallerApp.h"
#include "config/LinkedDistribution.h"
#include "engine/BrokenDependency.h"
#include "engine/Distribution.h"
#include "engine/FeatureTree.h"
#include "engine/LinkedDistFakeFeature.h"
#include "engine/Part.h"
#include "engine/Patch.h"
#include "feature/Feature.h"
#include "msi/QVPartInfo.h"
#include "msi/QVProductInfo.h"
#include "platform/installer/msi_service_api.h"
#include "wizard/PageServices.h"
#include "wizard/RichTextWriter.h"

#include <map>

namespace {

// The string with its "%1" replaced by the argument.
std::wstring SummaryString(UINT id, const std::wstring& argument)
{
    std::wstring text = PageString(id);
    const size_t at = text.find(L"%1");
    // Only the first marker is replaced, and a string without one comes back unchanged.
    if (at != std::wstring::npos) text.replace(at, 2, argument);
    return text;
}

std::wstring SummaryOtherPartsText(CDistribution& distribution, UINT oemId, UINT ownId)
{
    return PageString(distribution.IsOemBuilt() ? oemId : ownId);
}

// What XML 1.0 cannot carry leaves the cache's text, so that the file stays readable whatever a package's
// titles hold.
std::wstring XmlSafeCacheText(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        const auto u = static_cast<uint32_t>(c);
        // Tab, line feed and carriage return are the only control characters below 0x20 that stay;
        // a vertical tab (0xB), for example, is dropped without a substitute.
        const bool allowed = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) ||
                             (u >= 0xE000 && u <= 0xFFFD) || (u >= 0x10000 && u <= 0x10FFFF);
        if (allowed) out += c;
    }
    return out;
}

// The test that tells whether a part belongs to a list of this kind. Null, as for kCannotInstall,
// means that parts are not looked at and an empty list gets no "other parts" line.
FeatureListBlock::PartFilter SummaryFilterOfKind(int kind)
{
    switch (kind) {
    case FeatureListBlock::kAddingOrChanging: return &CPart::WillInstall;
    case FeatureListBlock::kRemoving: return &CPart::WillRemove;
    case FeatureListBlock::kUpgrading: return &CPart::WillReplaceInstalledVersion;
    default: return nullptr;
    }
}

void AppendSummaryText(ui::RichEditControl& control, const std::wstring& text, const FormatModifierList& list)
{
    AppendFormattedText(control, text, list, false);
}

IFormatModifier* SummaryBulletOn()
{
    // Static because format lists keep raw pointers and do not own their modifiers.
    static ParaBulletModifier bullet(true);
    return &bullet;
}

IFormatModifier* SummaryNestedIndent()
{
    // Relative, so it can be added once per level: the body's 180 twips with two of these give
    // 900.
    static ParaLeftIndentModifier nested(360, true);
    return &nested;
}

FormatModifierList SummaryBodyWithBullet()
{
    // A copy, so that the bullet does not get into the shared body format.
    FormatModifierList list = SummaryFormats::Get().body;
    list.Add(SummaryBulletOn());
    return list;
}

}  // namespace

const SummaryFormats& SummaryFormats::Get()
{
    // Built at the first call and unchanged afterwards. The modifiers inside are static too,
    // because the lists only point to them and would otherwise dangle once the lambda returns.
    static const SummaryFormats formats = [] {
        static ParaLeftIndentModifier bodyLeft(180, false);
        static ParaRightIndentModifier bodyRight(180, false);
        static FontEffectModifier<CFE_BOLD> bold(true);
        static FontEffectModifier<CFE_UNDERLINE> underline(true);
        static FontColorModifier red(RGB(255, 0, 0));
        SummaryFormats made;
        made.body.Add(&bodyLeft);
        made.body.Add(&bodyRight);
        // Copies the modifiers body holds at this moment, so both indents must have been added
        // before.
        made.blockTitle = made.body;
        made.blockTitle.Add(&bold);
        made.blockTitle.Add(&underline);
        made.bulletLine = made.body;
        made.bulletLine.Add(SummaryBulletOn());
        made.bulletLine.Add(SummaryNestedIndent());
        // The warning format starts from the plain defaults, without the body's indents.
        made.warning.Add(&bold);
        made.warning.Add(&red);
        return made;
    }();
    return formats;
}

bool ISummaryBlock::GetTitle(std::wstring& title) const
{
    title = PageString(titleId_);
    return true;
}

// Adds one installSummary element per line, carrying the block's title as an attribute. Without
// indentation that attribute is left out; without an application nothing is logged.
void ISummaryBlock::LogLine(const std::wstring& text, const std::wstring* indentation) const
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (!app) return;
    std::wstring title;
    GetTitle(title);
    COrlaInstallerApp::AttributeMap attributes{{L"title", XmlSafeCacheText(title)}};
    if (indentation) attributes[L"indentation"] = *indentation;
    app->AddInstallCacheElement(L"installSummary", attributes, XmlSafeCacheText(text).c_str());
}

// --- feature lists ---

FeatureListBlock::FeatureListBlock(UINT titleId, CDistribution& distribution, int kind, PartFilter filter)
    : ISummaryBlock(titleId), distribution_(distribution)
{
    if (CFeatureTree* tree = distribution.GetFeatureTree()) CollectFeatures(kind, entries_, *tree, nullptr, 0);
    if (!filter) return;
    // Stops at the first part that matches. The flag lets a list without entries still say that
    // something other than visible features is affected.
    for (size_t i = 0; i < distribution.GetPartCount() && !otherParts_; ++i)
        otherParts_ = (distribution.GetPart(i)->*filter)();
}

// A feature changes when its installed and action states differ. In a reinstall, asked for on the
// command line or by the part's upgradeMode 3, an equal state of 3 or more counts as well:
// installed 3 and action 3 is then a change, installed 2 and action 2 is not. An unavailable
// feature has no change.
bool FeatureListBlock::HasChange(const CFeature* feature) const
{
    if (feature->IsUnavailable()) return false;
    COrlaInstallerApp* app = GetOrlaApp();
    const bool reinstall = (app && app->GetCmdLine().IsReinstallRequested()) ||
                           (feature->part && feature->part->status.upgradeMode == 3);
    const int installed = feature->GetInstalledState();
    const int action = feature->GetActionState();
    return installed != action || (action >= 3 && reinstall);
}

// Searches the whole subtree, hidden features included, and stops at the first change; the feature
// itself is not tested.
bool FeatureListBlock::HasChangedDescendant(const CFeatureTree& tree, const CFeature* feature) const
{
    for (CFeature* child = tree.GetFirstChild(feature); child; child = tree.GetNextSibling(child))
        if (HasChange(child) || HasChangedDescendant(tree, child)) return true;
    return false;
}

// Walks one level of siblings and calls itself for the children, so entries come out in tree order
// with a feature ahead of its descendants. A null parent starts at the root. Each pass collects
// for one kind only, and a feature gets at most one entry.
void FeatureListBlock::CollectFeatures(int kind, std::vector<FeatureListEntry>& entries, const CFeatureTree& tree,
                                       CFeature* parent, int depth)
{
    CFeature* first = parent ? tree.GetFirstChild(parent) : tree.GetRoot();
    for (CFeature* f = first; f; f = tree.GetNextSibling(f)) {
        // Skips the feature together with its subtree; LinkedDistBlock deals with this kind.
        if (f->IsFakeFeature(2)) continue;
        bool added = false;
        const bool hidden = f->IsHidden(false);
        const bool changes = HasChange(f);
        const bool replaces = f->part && f->part->WillReplaceInstalledVersion();
        const int action = f->GetActionState();
        // Sets the feature itself, which is why callers may pass an entry with a null one, and
        // records that this feature now has its own line.
        auto append = [&](FeatureListEntry entry) {
            entry.feature = f;
            entries.push_back(std::move(entry));
            added = true;
        };
        // Action state 2 sends a changed feature to the removing list, another state to the adding
        // list. One whose part replaces an installed version is left to the upgrading list, so it
        // is not named twice.
        if (!hidden && changes) {
            if (kind == kAddingOrChanging && action != 2 && !replaces) append({});
            if (kind == kRemoving && action == 2) append({});
        }
        if (kind == kUpgrading && replaces) {
            int upgraded = 0;
            if (changes) {
                if (action != 2 && f->AreAncestorsShown()) append({});
            } else if (distribution_.IsFeatureDisabledByCondition(f) && (upgraded = f->GetStateInUpgradedProduct()) != 0) {
                // The feature has no change of its own, but a condition disables it and the
                // product being upgraded has a state for it. If hidden, it goes by its nearest
                // shown ancestor, or by the general text when there is none.
                std::wstring name = f->title;
                if (f->IsHidden(true)) {
                    const CFeature* shown = f->GetShownAncestor();
                    name = shown ? SummaryString(11014, shown->title) : SummaryOtherPartsText(distribution_, 51322, 272);
                }
                FeatureListEntry entry;
                // Several hidden features can share one shown ancestor and would repeat nearly the
                // same line; the flag lets the writers print a run of them once.
                entry.collapse = true;
                // State -1 gets the plain sentence, string 2; other nonzero states get string 1
                // with a warning in front.
                if (upgraded == -1) {
                    entry.text = SummaryString(2, name);
                } else {
                    entry.text = SummaryString(1, name);
                    entry.prefix = FormattedText{PageString(51803), SummaryFormats::Get().warning};
                }
                append(std::move(entry));
            }
        }
        if (kind == kCannotInstall && !changes) {
            int reason = 0;
            // HasChange is false for an unavailable feature, so such features do reach this test.
            // Reason 1 selects string 181, other reasons 182.
            if (!hidden && f->IsUnavailable(&reason)) {
                append({nullptr, f->title + L" " + PageString(reason == 1 ? 181 : 182), std::nullopt, false});
            } else if (!added && !f->IsHidden(true) && f->part) {
                bool excluded = false, hideFromSummary = false;
                // Features not reported above can still be listed because their part is excluded
                // on this operating system, unless the part asks to be kept out of the summary.
                f->part->IsOsExcluded(2, excluded, hideFromSummary);
                if (excluded && !hideFromSummary) append({nullptr, f->title + L" " + PageString(157), std::nullopt, false});
            }
        }
        // The children of a feature that is not initially expanded are not walked for this kind,
        // so a change below it is shown by naming the feature itself.
        if (kind == kAddingOrChanging && !added && !replaces && action != 2 && !hidden && !f->IsInitiallyExpanded() &&
            HasChangedDescendant(tree, f))
            append({});

        // Taken after the feature's own entry was appended, so a larger size later means that
        // descendants added entries.
        const size_t before = entries.size();
        if (f->IsInitiallyExpanded() || kind == kUpgrading) CollectFeatures(kind, entries, tree, f, depth + 1);
        if (entries.size() == before) continue;
        if (kind == kRemoving && added) {
            // The feature is removed along with listed descendants, so its own entry, found by its
            // pointer, switches to string 183.
            for (FeatureListEntry& entry : entries)
                if (entry.feature == f) {
                    entry.text = SummaryString(183, f->title);
                    break;
                }
        } else if (!added && !(kind == kUpgrading && hidden)) {
            // The feature has no line of its own but its descendants do, so it becomes their
            // heading. With 4 entries before the descent and 6 after it, the heading goes in at
            // index 4 and the two descendants move to 5 and 6. An index is kept because appending
            // may move the vector's storage. Without a text of its own the heading shows the
            // title.
            FeatureListEntry heading;
            heading.feature = f;
            if (kind == kRemoving) heading.text = SummaryString(159, f->title);
            // In front of the descent's first entry: right after the entry that was last before it.
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(before), std::move(heading));
        }
    }
}

// The callers pass the entry last written, not the one last skipped, so a whole run under one
// shown ancestor shrinks to its first line. Entries under ancestors A, A, B, A give three lines:
// A, B, A.
bool FeatureListBlock::IsCollapsedRepeat(const FeatureListEntry& entry, const FeatureListEntry* previous)
{
    return entry.collapse && previous && previous->collapse &&
           entry.feature->GetShownAncestor() == previous->feature->GetShownAncestor();
}

// Hidden ancestors do not count: a feature with a hidden parent and a shown grandparent has a
// count of 1 and is indented once.
int FeatureListBlock::ShownAncestorCount(const CFeature& feature)
{
    int count = 0;
    for (const CFeature* a = feature.GetParent(); a; a = a->GetParent())
        if (!a->IsHidden(true)) ++count;
    return count;
}

std::wstring FeatureListBlock::EntryLine(const FeatureListEntry& entry) const
{
    return entry.text.empty() ? entry.feature->title : entry.text;
}

void FeatureListBlock::Write(ui::RichEditControl& control)
{
    const SummaryFormats& formats = SummaryFormats::Get();
    const FeatureListEntry* previous = nullptr;
    for (const FeatureListEntry& entry : entries_) {
        if (IsCollapsedRepeat(entry, previous)) continue;
        FormatModifierList list = formats.body;
        const int nesting = ShownAncestorCount(*entry.feature);
        for (int i = 0; i < nesting; ++i) list.Add(SummaryNestedIndent());
        // Only top-level lines carry a bullet; deeper ones are set apart by 360 twips per level,
        // so level 1 stands at 540.
        const bool bullet = nesting == 0;
        if (bullet) list.Add(SummaryBulletOn());
        if (entry.prefix) {
            AppendSummaryText(control, entry.prefix->text, entry.prefix->format);
            AppendSummaryText(control, L" ", list);
        }
        AppendSummaryText(control, EntryLine(entry) + L"\r\n", list);
        // Works because the bullet was added last, after the indents. The empty append that
        // follows then uses the list without it, so the bullet is not carried past this line.
        if (bullet) list.RemoveAt(list.GetCount());
        AppendSummaryText(control, L"", list);
        // Not reached for a skipped repeat, which keeps the comparison on the last line written.
        previous = &entry;
    }
    if (entries_.empty() && otherParts_) {
        AppendSummaryText(control, SummaryOtherPartsText(distribution_, 51321, 179) + L"\r\n", SummaryBodyWithBullet());
        AppendSummaryText(control, L"", formats.body);
    }
}

// Skips the same repeats as Write, so both name the same features. Nesting goes out as a number
// instead of an indent, and the warning prefix is left out.
void FeatureListBlock::WriteToLog()
{
    const FeatureListEntry* previous = nullptr;
    for (const FeatureListEntry& entry : entries_) {
        if (IsCollapsedRepeat(entry, previous)) continue;
        const std::wstring indentation = std::to_wstring(ShownAncestorCount(*entry.feature));
        LogLine(EntryLine(entry), &indentation);
        previous = &entry;
    }
    if (entries_.empty() && otherParts_) LogLine(SummaryOtherPartsText(distribution_, 51321, 179));
}

// --- updates ---

PatchBlock::PatchBlock(UINT titleId, CDistribution& distribution) : ISummaryBlock(titleId), distribution_(distribution)
{
    // Comes before the loop, so that required patches are checked before ShouldApply is asked.
    distribution.CheckRequiredPatches();
    for (size_t i = 0; i < distribution.GetPatchCount(); ++i) {
        CPatch* patch = distribution.GetPatch(i);
        if (!patch->ShouldApply()) continue;
        // A patch not meant for the summary leaves only a flag. With one visible and two such
        // patches, only the visible name is written; the general line appears when there is no
        // name at all.
        if (patch->visibleInSummary)
            names_.insert(patch->productName);
        else
            unnamed_ = true;
    }
}

void PatchBlock::Write(ui::RichEditControl& control)
{
    const SummaryFormats& formats = SummaryFormats::Get();
    AppendSummaryText(control, PageString(190) + L"\r\n", formats.body);
    for (const std::wstring& name : names_) AppendSummaryText(control, name + L"\r\n", formats.bulletLine);
    if (names_.empty() && unnamed_)
        AppendSummaryText(control, SummaryOtherPartsText(distribution_, 51321, 179) + L"\r\n", formats.bulletLine);
    AppendSummaryText(control, L"", formats.body);
}

void PatchBlock::WriteToLog()
{
    for (const std::wstring& name : names_) LogLine(name);
    if (names_.empty() && unnamed_) LogLine(SummaryOtherPartsText(distribution_, 51321, 179));
}

// --- linked distributions ---

LinkedDistBlock::LinkedDistBlock(UINT titleId, CDistribution& distribution) : ISummaryBlock(titleId)
{
    CFeatureTree* tree = distribution.GetFeatureTree();
    if (!tree) return;
    for (CFeature* f = tree->GetNext(nullptr); f; f = tree->GetNext(f)) {
        if (!f->IsFakeFeature(2)) continue;
        // The cast gives null when the feature has no choices or choices of another type, and the
        // feature is then passed over.
        const auto* choices = dynamic_cast<const LinkedDistFakeFeatureChoices*>(f->fakeChoices);
        if (!choices || choices->GetCount() == 0 || !choices->GetLinkedDistribution()) continue;
        // A negative index becomes a very large size_t and fails the range check below.
        const size_t selected = static_cast<size_t>(choices->GetSelectedIndex());
        // A choice with a level installs the linked distribution.
        if (selected < choices->GetCount() && choices->GetChoiceLevel(selected) != -1)
            titles_.push_back(choices->GetLinkedDistribution()->GetTitle());
    }
}

void LinkedDistBlock::Write(ui::RichEditControl& control)
{
    const SummaryFormats& formats = SummaryFormats::Get();
    AppendSummaryText(control, PageString(178) + L"\r\n", formats.body);
    for (const std::wstring& title : titles_) AppendSummaryText(control, title + L"\r\n", formats.bulletLine);
    AppendSummaryText(control, L"", formats.body);
}

// --- products whose components may break ---

BrokenProductsBlock::BrokenProductsBlock(UINT titleId, const std::wstring& backText, CDistribution& distribution)
    : ISummaryBlock(titleId), backText_(backText)
{
    // Keyed by name, which sorts the lines and gives one per product name. The first product found
    // under a name stays, so its version is the one shown.
    std::map<std::wstring, QVProductInfo*> products;
    for (size_t i = 0; i < distribution.GetBrokenDependencyCount(); ++i) {
        CBrokenDependency* broken = distribution.GetBrokenDependency(i);
        // Only a dependency that is still unsatisfied and whose part is about to be installed can
        // break something.
        if (!broken->GetPart() || !broken->GetPart()->WillInstall() || broken->IsSatisfied()) continue;
        for (size_t j = 0; j < broken->GetTargetCount(); ++j) {
            QVPartInfo* dependent = broken->GetTarget(j);
            if (!dependent) continue;
            std::vector<QVProductInfo*> found;
            dependent->CollectDependentProducts(found);
            QVProductInfo* product = dependent->GetProduct();
            QVPartInfo* firstPart = product ? product->GetFirstPart() : nullptr;
            // The first part supplies the upgrade code for the search below, so a product without
            // one is passed over, as is a target nothing depends on.
            if (found.empty() || !firstPart) continue;
            bool removed = false;
            // Goes through the distribution's parts with this upgrade code until none is left. If
            // one to be installed removes the dependent's package, no warning is needed for that
            // package.
            for (size_t k = 0;; ++k) {
                CPart* part = distribution.GetNextPartByUpgradeCode(firstPart->GetUpgradeCode(), k);
                if (!part) break;
                if (part->WillInstall() && part->RemovesProduct(dependent->GetPackageCode())) {
                    removed = true;
                    break;
                }
            }
            if (removed) continue;
            for (QVProductInfo* p : found) products.emplace(p->GetName(), p);
        }
    }
    for (const auto& [name, product] : products) {
        const std::wstring version = product->GetVersion();
        // A product named "Name" with version 1.2 gives "Name (1.2)"; without a version the name
        // stands alone.
        lines_.push_back(version.empty() ? name : name + L" (" + version + L")");
    }
}

// Turns a button's caption into words for a sentence: "< &Back" loses its arrow and mnemonic mark,
// then the blank left in front, and gives "Back".
std::wstring BrokenProductsBlock::PlainButtonText(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text)
        if (c != L'<' && c != L'&') out += c;
    const auto blank = [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; };
    while (!out.empty() && blank(out.back())) out.pop_back();
    size_t start = 0;
    while (start < out.size() && blank(out[start])) ++start;
    return out.substr(start);
}

void BrokenProductsBlock::Write(ui::RichEditControl& control)
{
    const SummaryFormats& formats = SummaryFormats::Get();
    AppendSummaryText(control, PageString(173) + L"\r\n", formats.body);
    for (const std::wstring& line : lines_) AppendSummaryText(control, line + L"\r\n", formats.bulletLine);
    // Only here is the button's text used; WriteToLog has no such line, which is why the cache
    // summary can pass an empty string.
    AppendSummaryText(control, SummaryString(174, PlainButtonText(backText_)) + L"\r\n", formats.body);
}

void BrokenProductsBlock::WriteToLog()
{
    for (const std::wstring& line : lines_) LogLine(line);
}

// --- nothing to do ---

void NothingToDoBlock::Write(ui::RichEditControl& control)
{
    AppendSummaryText(control, PageString(175) + L"\r\n", SummaryFormats::Get().body);
}

void NothingToDoBlock::WriteToLog()
{
    // The log has a string of its own, 295, where the page shows 175.
    LogLine(PageString(295));
}

// --- the whole summary ---

namespace {

using SummaryBlocks = std::vector<std::unique_ptr<ISummaryBlock>>;

void AddFeatureListBlock(SummaryBlocks& blocks, UINT titleId, CDistribution& distribution, int kind)
{
    blocks.push_back(std::make_unique<FeatureListBlock>(titleId, distribution, kind, SummaryFilterOfKind(kind)));
}

// The closing block has content exactly when none before it has.
void AddNothingToDoBlock(SummaryBlocks& blocks, CDistribution& distribution)
{
    // Has to be added last, since content in a block added after it would not be counted.
    auto nothing = std::make_unique<NothingToDoBlock>(172, distribution);
    bool anything = false;
    for (const auto& block : blocks) anything = anything || block->HasContent();
    nothing->SetHasContent(!anything);
    blocks.push_back(std::move(nothing));
}

}  // namespace

InstallSummary InstallSummary::ForPage(CDistribution& distribution, const std::wstring& backText)
{
    InstallSummary summary;
    auto& blocks = summary.blocks;
    AddFeatureListBlock(blocks, 156, distribution, FeatureListBlock::kCannotInstall);
    AddFeatureListBlock(blocks, 228, distribution, FeatureListBlock::kUpgrading);
    blocks.push_back(std::make_unique<PatchBlock>(189, distribution));
    AddFeatureListBlock(blocks, 167, distribution, FeatureListBlock::kAddingOrChanging);
    AddFeatureListBlock(blocks, 169, distribution, FeatureListBlock::kRemoving);
    blocks.push_back(std::make_unique<LinkedDistBlock>(176, distribution));
    // Upgrading, updates, adding, removing and installer prompts are the work; the rest only warns.
    for (size_t i = 1; i <= 5; ++i) summary.hasWork = summary.hasWork || blocks[i]->HasContent();
    blocks.push_back(std::make_unique<BrokenProductsBlock>(171, backText, distribution));
    AddNothingToDoBlock(blocks, distribution);
    return summary;
}

// Has no block for linked distributions and leaves hasWork untouched, so that flag is of use only
// in a summary made by ForPage.
InstallSummary InstallSummary::ForInstallCache(CDistribution& distribution)
{
    InstallSummary summary;
    auto& blocks = summary.blocks;
    AddFeatureListBlock(blocks, 288, distribution, FeatureListBlock::kCannotInstall);
    AddFeatureListBlock(blocks, 290, distribution, FeatureListBlock::kUpgrading);
    blocks.push_back(std::make_unique<PatchBlock>(291, distribution));
    AddFeatureListBlock(blocks, 292, distribution, FeatureListBlock::kAddingOrChanging);
    AddFeatureListBlock(blocks, 293, distribution, FeatureListBlock::kRemoving);
    blocks.push_back(std::make_unique<BrokenProductsBlock>(171, std::wstring(), distribution));
    AddNothingToDoBlock(blocks, distribution);
    return summary;
}

void InstallSummary::Write(ui::RichEditControl& control) const
{
    const SummaryFormats& formats = SummaryFormats::Get();
    bool written = false;
    for (const auto& block : blocks) {
        if (!block->HasContent()) continue;
        // The empty line goes between written blocks only, so neither the start nor a skipped
        // block leaves a gap.
        if (written) AppendSummaryText(control, L"\r\n", formats.blockTitle);
        std::wstring title;
        block->GetTitle(title);
        AppendSummaryText(control, title + L"\r\n", formats.blockTitle);
        block->Write(control);
        written = true;
    }
}

// Titles are not written separately here, because LogLine attaches the block's title to each line.
void InstallSummary::WriteToLog() const
{
    for (const auto& block : blocks)
        if (block->HasContent()) block->WriteToLog();
}
