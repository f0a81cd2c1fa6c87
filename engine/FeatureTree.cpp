// Reading the feature tree level by level, the placeholders for installed dependents, and the look-ups.
#include "engine/FeatureTree.h"

#include "app/InstallerErrors.h"
#include "config/ConfigLog.h"
#include "engine/Distribution.h"
#include "engine/LinkedDistFakeFeature.h"
#include "engine/Part.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiDatabaseRows.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "msi/QVDependencyTargetInfo.h"
#include "msi/QVDependentList.h"
#include "toolbox/GeneralUtilities.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <typeinfo>

namespace {

// Builds the feature tree from the Feature table and answers look-ups in it. The rows are read in
// one go and chained into one list per parent in Display order, and what the side tables say about
// a feature is gathered in one KeyFacts per key. PopulateLevel then makes the features depth first
// from the rows without a parent, and the cycle check looks at the rows that this walk did not
// reach. Placeholders for installed dependent products are appended to the top level last. Rows,
// facts and child lists point into each other, so their containers must keep elements in place
// once linked.
const wchar_t kOwnAncestorsDetails[] = L"Features that are their own ancestors in the Feature table: %1";

// One progress line with its time stamp; a stream that drops the line (no application log) is not worth the clock.
void FeatureTreeProgress(const wchar_t* text)
{
    // The stream is tested before the time stamp is made, and a null stamp is written as empty
    // text.
    std::wostream& log = ConfigLog(16);
    if (!log)
        return;
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    log << text << (stamp ? stamp : L"") << std::flush;
}


}  // namespace

CFeatureTree::CFeatureTree(CDistribution& distribution, std::vector<CQvDependencyRow>& dependencyRows)
    : distribution_(distribution), dependencyRows_(dependencyRows)
{
}

CFeatureTree::~CFeatureTree() = default;

// The store keeps ownership, so callers link the feature into the tree but must not delete it.
CFeature* CFeatureTree::NewFeature() { return features_.Make(); }

// The order matters: the views supply the rows and facts that PopulateLevel uses up, the cycle
// check compares the number of rows with the number of features made from them, and the
// placeholders need the finished top level to be appended to.
void CFeatureTree::Populate(MsiSmartPtr<MsiSession> session)
{
    FeatureTreeProgress(L"***Progress Info*** Entering CFeatureTree::Populate. ");
    session_ = session;
    MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();
    PrepareFeatureViews(database);
    // Matters when the reader could not tell its row count beforehand; a block made while reading
    // is kept as it is.
    features_.Reserve(rows_.size());
    PopulateLevel(session, nullptr, topLevel_);
    CheckForCycles();
    AddInstalledPartFeatures(session, database);
    FeatureTreeProgress(L"***Progress Info*** Exiting CFeatureTree::Populate. ");
}

// Reads each Feature row once, files it under its parent's key and then builds the index by key.
// Children may come before their parent in the table, because lists are filed by the parent's text
// and joined to the parent's facts only at the end.
void CFeatureTree::ReadFeatureRows(MsiDatabase& database)
{
    std::vector<std::pair<long long, size_t>> order;
    // Siblings mostly follow one another in the table: their parent is looked up once for the run.
    auto parent = childrenByParent_.end();
    uint32_t parentId = 0;
    MsiReadRows(database,
                L"SELECT Feature, Feature_Parent, Title, Description, Display, Level, Directory_, Attributes FROM Feature",
                [this, &order, &parent, &parentId](MsiRowReader& row) {
                    // Told the count, the nodes' block is made now and the rows take its slack: pages touched
                    // already instead of fresh ones.
                    if (rows_.size() == 0) {
                        // A count of 0 means the reader does not know it, and rows_ then grows
                        // without lent memory.
                        if (const size_t count = row.RowsInRead()) {
                            features_.Reserve(count);
                            rows_.Lend(features_.TakeSlack(count * sizeof(FeatureRow)), count);
                            order.reserve(count);
                        }
                    }
                    FeatureRow& values = rows_.emplace_back();
                    row.TextInto(1, values.key);
                    values.keyId = row.TextId(1);
                    const uint32_t id = row.TextId(2);
                    // Three steps, cheapest first: an equal non-zero text id, an equal text, then
                    // the map. For parents A, A, B with ids, the second row passes on the id alone
                    // and the third goes to the map. Id 0 proves nothing, so the texts are
                    // compared.
                    if (parent == childrenByParent_.end() || id == 0 || id != parentId) {
                        if (parent == childrenByParent_.end() || !row.TextEquals(2, parent->first)) {
                            const std::wstring& parentKey = row.Text(2);
                            parent = childrenByParent_.find(parentKey);
                            if (parent == childrenByParent_.end())
                                parent = childrenByParent_.emplace(parentKey, ChildRows()).first;
                        }
                        parentId = id;
                    }
                    // Both pointers lead into the map's entry, so childrenByParent_ must not move
                    // its entries when others are added.
                    values.parent = &parent->first;
                    values.siblings = &parent->second;
                    row.TextInto(3, values.title);
                    row.TextInto(4, values.description);
                    // A missing Display becomes 0 in the feature but sorts as the least value, so
                    // it comes before a row that really says 0 or a negative number.
                    const int display = row.IntegerOr(5, MSI_NULL_INTEGER);
                    values.display = display == MSI_NULL_INTEGER ? 0 : display;
                    values.level = row.Integer(6);
                    row.TextInto(7, values.directory);
                    values.attributes = row.Integer(8);
                    order.emplace_back(display == MSI_NULL_INTEGER ? std::numeric_limits<long long>::min() : display,
                                       rows_.size() - 1);
                });
    // From here on the rows stay in place: the look-ups hold views of their keys and parents.
    LinkChildrenInDisplayOrder(order);
    factsByKey_.Reserve(rows_.size());
    // Duplicate keys share their facts, so there are at most as many facts as rows. The rows keep
    // pointers to them, which is why room for the largest number is lent first.
    facts_.Lend(features_.TakeSlack(rows_.size() * sizeof(KeyFacts)), rows_.size());
    const auto keyOfFacts = [this](uint32_t place) -> const std::wstring& { return rows_[facts_[place].row].key; };
    for (size_t index = 0; index < rows_.size(); ++index) {
        FeatureRow& row = rows_[index];
        // FindOrAdd returns the offered place for a new key and the earlier place for a known one.
        // Keys A, B, A get places 0, 1, 0, and facts_[0].row stays 0, the first row of A.
        const uint32_t place = factsByKey_.FindOrAdd(row.key, static_cast<uint32_t>(facts_.size()), keyOfFacts);
        if (place == facts_.size())
            facts_.emplace_back().row = index;
        row.facts = &facts_[place];
    }
    // The empty parent key marks the top level. Children whose parent has no row of its own are
    // linked to nothing, so PopulateLevel does not reach them.
    for (const auto& [key, children] : childrenByParent_) {
        if (key.empty())
            topLevel_ = &children;
        else if (KeyFacts* facts = FactsOf(key))
            facts->children = &children;
    }
}

// Each parent's list is in Display order, a missing Display first, ties as the package gives them: the order of an
// ORDER BY on Display, sorted here because the installer's sort costs ten times as much. `order` holds each row's
// Display (the least value for a missing one) with its place, which breaks ties.
void CFeatureTree::LinkChildrenInDisplayOrder(std::vector<std::pair<long long, size_t>>& order)
{
    // Appends a row to the end of its parent's list in constant time. Calling it in sorted order
    // over all rows leaves each separate list sorted.
    const auto link = [this](size_t index) {
        ChildRows& children = *rows_[index].siblings;
        if (children.last == kNoRow)
            children.first = index;
        else
            rows_[children.last].nextSibling = index;
        children.last = index;
    };
    // Display is a short integer: counting the rows per value beats a comparison sort, unless a package declares
    // the column wider and spreads its values far apart.
    constexpr long long kMissing = std::numeric_limits<long long>::min();
    // Missing values stay out of the range, since the marker would stretch the span enormously. If
    // no row has a Display, most keeps the marker and the span is 0.
    long long least = std::numeric_limits<long long>::max(), most = kMissing;
    for (const auto& [display, index] : order) {
        if (display == kMissing)
            continue;
        least = std::min(least, display);
        most = std::max(most, display);
    }
    const size_t span = most == kMissing ? 0 : static_cast<size_t>(most - least) + 1;
    // A 16-bit column spans at most 65,536 values, below the 70,000 allowed here, so it is always
    // counted. Wider spans are counted only while the table of slots stays in proportion to the
    // rows.
    if (span > 4 * order.size() + 70000) {
        std::sort(order.begin(), order.end());  // the row's place breaks ties
        for (const auto& [display, index] : order)
            link(index);
        return;
    }
    // Slot 0 holds the rows without a Display, slot 1 + (Display - least) the others; each slot keeps the rows'
    // order.
    std::vector<size_t> starts(span + 2, 0);
    // Counts go one place past their slot, so that the running sum below turns each entry into the
    // start of its slot. Displays 5, missing, 3, 5 give counts 0, 1, 1, 0, 2 and starts 0, 1, 2,
    // 2, 4.
    for (const auto& [display, index] : order)
        ++starts[display == kMissing ? 1 : static_cast<size_t>(display - least) + 2];
    for (size_t slot = 1; slot < starts.size(); ++slot)
        starts[slot] += starts[slot - 1];
    std::vector<size_t> sorted(order.size());
    // Taking a position also advances the slot's start, so equal values keep table order. In the
    // example above, the rows come out as 1, 2, 0, 3.
    for (const auto& [display, index] : order)
        sorted[starts[display == kMissing ? 0 : static_cast<size_t>(display - least) + 1]++] = index;
    for (size_t index : sorted)
        link(index);
}

// Returns null for a key without a Feature row. The comparison goes through KeyOf because
// PopulateLevel moves the key out of its row.
CFeatureTree::KeyFacts* CFeatureTree::FactsOf(const std::wstring& key)
{
    const uint32_t place =
        factsByKey_.Find(key, [this](uint32_t place) -> const std::wstring& { return KeyOf(rows_[facts_[place].row]); });
    return place != FeatureKeyIndex::kNone ? &facts_[place] : nullptr;
}

// Finds the facts for the key in the first column, trying the row at hint before the index. It
// pays off when a side table lists features in the order of the Feature table: each hit sets the
// hint to the row after it.
CFeatureTree::KeyFacts* CFeatureTree::FactsOfKeyIn(MsiRowReader& row, size_t& hint)
{
    const auto atHint = [&] {
        const uint32_t id = row.TextId(1);
        return (id != 0 && id == rows_[hint].keyId) || row.TextEquals(1, KeyOf(rows_[hint]));
    };
    // The hint may stand one past the last row, so its range is checked before the row is touched.
    // An unknown key leaves the hint where it was.
    KeyFacts* facts = hint < rows_.size() && atHint() ? rows_[hint].facts : FactsOf(row.Text(1));
    if (facts != nullptr)
        hint = facts->row + 1;
    return facts;
}

// Gathers the side tables into the facts, so that making a feature needs no query on them. The
// Feature rows must come first, because rows of the other tables are attached by key and those
// with an unknown key are skipped.
void CFeatureTree::PrepareFeatureViews(MsiSmartPtr<MsiDatabase> database)
{
    hasFakeFeatureTables_ = tableCache_.HasFakeFeatureTables(database);
    ReadFeatureRows(*database);
    if (database->TableExists(L"QVFeatureTransitive")) {
        MsiSmartPtr<MsiView> all = database->ExecuteQuery(L"SELECT * FROM QVFeatureTransitive");
        // The narrow form of the table has only the key; attributes then stay at their default and
        // no condition is stored.
        transitiveTableWide_ = all->GetColumnNames()->GetFieldCount() >= 3;
        MsiReadRows(*database,
                    transitiveTableWide_ ? L"SELECT `Feature_`, `Attributes`, `Condition` FROM QVFeatureTransitive"
                                         : L"SELECT `Feature_` FROM QVFeatureTransitive",
                    [this](MsiRowReader& row) {
                        KeyFacts* facts = FactsOf(row.Text(1));
                        // The first row for a key wins; later duplicates are ignored.
                        if (facts == nullptr || facts->transitive)
                            return;
                        facts->transitive = true;
                        if (transitiveTableWide_) {
                            facts->transitiveAttributes = row.IntegerOr(2, 0);
                            const std::wstring& condition = row.Text(3);
                            if (!condition.empty()) {
                                // Facts hold an index instead of the text, and an empty condition
                                // leaves it at kNone.
                                facts->transitiveCondition = static_cast<uint32_t>(transitiveConditions_.size());
                                transitiveConditions_.push_back(condition);
                            }
                        }
                    });
        if (database->TableExists(L"QVFeatureTransitiveAttributes")) {
            MsiReadRows(*database, L"SELECT Feature_, Attributes FROM QVFeatureTransitiveAttributes",
                        [this](MsiRowReader& row) {
                            KeyFacts* facts = FactsOf(row.Text(1));
                            if (facts == nullptr || facts->hasAttributesRow)
                                return;
                            // The row's presence is recorded apart from its value: a row with null
                            // Attributes still replaces the other table's value, with 0.
                            facts->hasAttributesRow = true;
                            facts->attributesRow = row.IntegerOr(2, 0);
                        });
        }
    }
    if (database->TableExists(L"QVFeatureProduct")) {
        // A few parts own all the features, mostly in runs: each code is kept once.
        size_t last = 0;
        uint32_t lastId = 0;
        // last and lastId remember the product of the previous row, while hint follows the Feature
        // rows; the two shortcuts work independently.
        size_t hint = 0;
        MsiReadRows(*database, L"SELECT `Feature_`, `ProductCode` FROM QVFeatureProduct", [this, &last, &lastId, &hint](MsiRowReader& row) {
            KeyFacts* facts = FactsOfKeyIn(row, hint);
            if (facts == nullptr || facts->product != kNone)
                return;
            const uint32_t id = row.TextId(2);
            // As with parents, id and text are tried against the previous row's product before the
            // list is searched. The list is short, so a linear search will do.
            if (last >= products_.size() || id == 0 || id != lastId) {
                if (last >= products_.size() || !row.TextEquals(2, products_[last].code)) {
                    const std::wstring& code = row.Text(2);
                    last = 0;
                    while (last < products_.size() && products_[last].code != code)
                        ++last;
                    if (last == products_.size())
                        products_.push_back({code, nullptr, 0});
                }
                lastId = id;
            }
            facts->product = static_cast<uint32_t>(last);
            // Counts the keys each product owns, which PopulateLevel uses to reserve room in the
            // part's list.
            ++products_[last].keys;
        });
    }
    if (database->TableExists(L"QVFakeFeature")) {
        MsiReadRows(*database, L"SELECT `Feature_` FROM QVFakeFeature WHERE `Type`=1", [this](MsiRowReader& row) {
            if (KeyFacts* facts = FactsOf(row.Text(1)))
                facts->typeOneFake = true;
        });
        // Components matter only for the check on fake features, so the table is read only when
        // QVFakeFeature exists.
        MsiReadRows(*database, L"SELECT `Feature_` FROM FeatureComponents", [this](MsiRowReader& row) {
            if (KeyFacts* facts = FactsOf(row.Text(1)))
                facts->hasComponents = true;
        });
    }
}

// Makes the features of one sibling list and, after each one, the level below it. The parent is
// null for the top level, and a null level means there is nothing to make. The recursion is as
// deep as the tree.
void CFeatureTree::PopulateLevel(const MsiSmartPtr<MsiSession>& session, CFeature* parent, const ChildRows* level)
{
    if (level == nullptr)
        return;
    CFeature* previous = nullptr;
    // One row object for the level's features in turn: each field Populate reads is set afresh for each feature.
    CFeature::PopulateRow values;
    values.session = session.Get();
    values.tableCache = &tableCache_;
    // Read once: the texts move into the features, the keys stay for the look-ups and the cycle check.
    for (size_t index = level->first; index != kNoRow; index = rows_[index].nextSibling) {
        FeatureRow& row = rows_[index];
        // Duplicate rows share these facts and so also the child list. Stopping at the second one
        // keeps that list from being walked twice, after its texts have been moved away.
        KeyFacts& facts = *row.facts;
        // The features on the path down to here are made already: a key met again is its own ancestor or a
        // duplicate. A feature whose reading fails stays findable.
        if (facts.feature != nullptr)
            throw InvalidFeatureTree(__FILE__, __LINE__, {row.key}, kOwnAncestorsDetails);
        CFeature* feature = NewFeature();
        facts.feature = feature;
        ++madeFromRows_;
        values.title = std::move(row.title);
        values.description = std::move(row.description);
        values.display = row.display;
        values.level = row.level;
        values.directory = std::move(row.directory);
        values.attributes = row.attributes;
        // The object is reused after being moved from, so fields that are set only under a
        // condition must be cleared, or one feature could inherit its predecessor's part or
        // condition.
        values.originalKey.clear();
        values.part = nullptr;
        values.transitive = false;
        values.transitiveAttributes = 0;
        values.transitiveCondition.clear();
        values.specFileRequest = -1;

        if (facts.product != kNone) {
            ProductOfFeatures& owner = products_[facts.product];
            // The part is looked up at the product's first feature and kept for the others. A
            // feature without a product row keeps an empty original key and no part.
            if (owner.part == nullptr) {
                owner.part = distribution_.FindPartByProductCode(owner.code);
                // The part's list takes its features one by one: room for them at once instead of regrowing.
                if (owner.part != nullptr)
                    owner.part->features.reserve(owner.part->features.size() + owner.keys);
            }
            values.part = owner.part;
            values.originalKey = row.key;
        }
        // A feature marked as fake is detached from its part even if a product row names one.
        // Having components contradicts that and ends the reading with InvalidFakeFeature.
        if (!values.originalKey.empty() && facts.typeOneFake) {
            if (facts.hasComponents)
                throw InvalidFakeFeature(__FILE__, __LINE__, row.key.c_str());
            values.originalKey.clear();
            values.part = nullptr;
        }
        if (facts.transitive) {
            values.transitive = true;
            // A row in QVFeatureTransitiveAttributes takes precedence over the Attributes column
            // of QVFeatureTransitive.
            values.transitiveAttributes = facts.hasAttributesRow ? facts.attributesRow : facts.transitiveAttributes;
            if (facts.transitiveCondition != kNone)
                values.transitiveCondition = transitiveConditions_[facts.transitiveCondition];
        }
        bool disallowAbsent = false;
        // The callback may set the request and the flag; the flag only adds bit 16 and leaves the
        // row's other attributes alone. It gets row.key, so it has to run before the key is moved
        // out.
        if (specFileSettings_)
            specFileSettings_(row.key, values.specFileRequest, disallowAbsent);
        if (disallowAbsent)
            values.attributes |= 16;
        // Made once and reused along the level, and made again if Populate has moved it out of
        // values. The function holds its own session pointer but refers to this tree, so it must
        // not be called once the tree is gone.
        if (hasFakeFeatureTables_ && !values.makeFakeChoices)
            values.makeFakeChoices = [this, session](CFeature& made, bool notInstalledBySpecFile) {
                return LinkedDistFakeFeatureChoices::Create(session, made, notInstalledBySpecFile, tableCache_,
                                                            linkedDistributions_, distributionInstallLevel_);
            };
        // The key moves on as the feature's name, the first thing the feature takes: nothing can fail between.
        values.name.clear();
        // The swap leaves row.key empty, so code that runs later has to use KeyOf to get the key.
        values.name.swap(row.key);
        feature->Populate(std::move(values));

        // The rows are already in Display order, so only the first child goes through the sorted
        // insert and the others follow their predecessor. A feature is linked after its own
        // Populate and before its children are made.
        if (previous != nullptr)
            previous->InsertAfter(feature);
        else if (parent != nullptr)
            parent->AddChildSorted(feature);
        else
            root_ = feature;
        previous = feature;

        // Most features are leaves.
        if (facts.children != nullptr)
            PopulateLevel(session, feature, facts.children);
    }
}

// Features on a cycle cannot be reached from the top level, so they show up as rows without a
// feature. When each row has produced one, there is nothing to look for.
void CFeatureTree::CheckForCycles()
{
    if (rows_.size() == madeFromRows_)
        return;
    std::map<std::wstring, std::wstring> parents;
    for (size_t index = 0; index < rows_.size(); ++index)
        parents[KeyOf(rows_[index])] = *rows_[index].parent;
    std::vector<std::wstring> ownAncestors;
    for (const auto& [key, parentKey] : parents) {
        // A feature that was made hangs from the top level and needs no walk.
        if (FactsOf(key)->feature != nullptr)
            continue;
        std::set<std::wstring> seen;
        // Climbs from parent to parent until a key has no row or comes up twice. With A under B, B
        // under A and C under A, the walk from C sees A and B and stops when A returns, so C is
        // not reported; A and B each meet themselves and are.
        for (auto up = parents.find(parentKey); up != parents.end() && seen.insert(up->first).second;
             up = parents.find(up->second)) {
            if (up->first == key) {
                ownAncestors.push_back(key);
                break;
            }
        }
    }
    if (!ownAncestors.empty())
        throw InvalidFeatureTree(__FILE__, __LINE__, std::move(ownAncestors), kOwnAncestorsDetails);
}

// Adds a top-level placeholder for each installed dependent product that relies on a part of this
// distribution, together with the dependency rows that carry its name. Without such a reliance the
// product leaves no trace in the tree.
void CFeatureTree::AddInstalledPartFeatures(MsiSmartPtr<MsiSession> session, MsiSmartPtr<MsiDatabase> database)
{
    FeatureTreeProgress(L"***Progress Info*** Entering CFeatureTree::AddInstalledPartFeatures. ");
    SmartPtr<MsiInstaller> installer = MsiInstaller::GetInstance();
    // Finds the end of the top level, where the placeholders are appended; it stays null for an
    // empty tree.
    CFeature* last = root_;
    while (last != nullptr && last->GetNextSibling() != nullptr)
        last = last->GetNextSibling();
    QVDependentList* dependents = QVDependentList::Instance();
    for (int i = 0; dependents != nullptr && i < dependents->GetCount(); ++i) {
        QVDependentInfo* dependent = dependents->GetAt(i);
        const std::wstring productCode = dependent->GetProductCode();
        MfcPylonString productName;
        try {
            // Reading the name also tells whether the product is known to the installer, since the
            // failure is sorted out by its error code below.
            productName = installer->GetProductInfoString(productCode.c_str(), L"ProductName");
            bool include = false;
            try {
                // A product that is a part of this distribution counts only if that part cannot be
                // installed; one the distribution does not know always counts.
                include = !distribution_.FindPartByProductCode(productCode)->status.CanInstall();
            } catch (const ObjectNotFound&) {
                include = true;
            }
            if (!include)
                continue;
        } catch (const MsiInstallerError& error) {
            // 1605 is Windows Installer's code for an unknown product: the dependent is logged and
            // passed over. Other errors are logged and end the reading.
            if (error.GetCode() == 1605) {
                ConfigLog(16) << L"INFO: Detected msi product in possible 1605 state detected: " << L"\n"
                              << L"Product: " << productCode << L"\n" << std::flush;
                continue;
            }
            ConfigLog(2) << L"Error: Exception in function " << L"CFeatureTree::AddInstalledPartFeatures"
                         << L". ProductCode=\"" << productCode << L"\"" << std::flush;
            throw;
        } catch (...) {
            ConfigLog(2) << L"Error: Exception in function " << L"CFeatureTree::AddInstalledPartFeatures"
                         << L". ProductCode=\"" << productCode << L"\"" << std::flush;
            throw;
        }

        // The number is the place in the list of dependents, so skipped products leave gaps:
        // InstalledProd0 may be followed by InstalledProd2.
        const std::wstring name = L"InstalledProd" + std::to_wstring(i);
        bool any = false;
        for (int t = 0; t < dependent->GetTargetCount(); ++t) {
            QVDependencyTargetInfo* target = dependent->GetTarget(t);
            bool found = false;
            bool local = false;
            MfcPylonString related;
            // Goes through the installed products that share the target's upgrade code until the
            // installer has no more; those that are not parts of this distribution are skipped.
            for (DWORD k = 0; installer->EnumRelatedProducts(target->GetUpgradeCode(), k, related); ++k) {
                try {
                    distribution_.FindPartByProductCode(related.GetString());
                } catch (const ObjectNotFound&) {
                    continue;
                }
                found = true;
                if (tableCache_.GetFeatureState(productCode.c_str(), target->GetFeature()) >= 3)
                    local = true;
            }
            // A target yields a row only if a related product belongs to this distribution, the
            // dependent's feature has state 3 or higher, and the target's condition holds.
            if (found && local && target->GetConditionEval()) {
                dependencyRows_.emplace_back(target->GetUpgradeCode(), target->GetFeatureSubset(), database,
                                             target->GetVersionMin(), target->GetVersionMax(), target->GetLanguages(),
                                             static_cast<int32_t>(target->GetAttributes()), name, nullptr, L"1");
                any = true;
            }
        }
        if (!any)
            continue;
        CFeature* placeholder = NewFeature();
        CFeature::PopulateRow values;
        values.name = name;
        values.originalKey = name;
        values.title = productName.GetString();
        values.description = L"Placeholder for dependencies from installed product " + productCode;
        values.display = 0;
        values.level = 1;
        values.attributes = 0x18;
        values.session = session.Get();
        values.specFileRequest = 3;
        values.placeholder = true;
        values.tableCache = &tableCache_;
        // Its name is the first thing the placeholder takes: indexed by it, whether the rest of its reading fails.
        try {
            placeholder->Populate(std::move(values));
        } catch (...) {
            keyIndex_.emplace(placeholder->name, placeholder);
            throw;
        }
        // Placeholders have no Feature row and therefore no facts, so keyIndex_ is what lets
        // FindFeature reach them without walking the tree.
        keyIndex_.emplace(placeholder->name, placeholder);
        // Without a top-level feature the placeholders become the top level.
        if (last != nullptr)
            last->InsertAfter(placeholder);
        else
            root_ = placeholder;
        // Moving the end along keeps the placeholders in the order of the dependents.
        last = placeholder;
    }
    FeatureTreeProgress(L"***Progress Info*** Exiting CFeatureTree::AddInstalledPartFeatures. ");
}

// Tries the table's keys first, then the index with the placeholders, and throws ObjectNotFound
// when the tree has no such name either. Callers such as CFeatureSubset::Resolve rely on the
// exception, so a null result would break them.
CFeature* CFeatureTree::FindFeature(const std::wstring& key)
{
    if (const KeyFacts* facts = FactsOf(key); facts != nullptr && facts->feature != nullptr)
        return facts->feature;
    const auto found = keyIndex_.find(key);
    if (found != keyIndex_.end())
        return found->second;
    // The last resort walks the whole tree; a hit is indexed, so the next look-up for that name is
    // short.
    for (CFeature* feature = root_; feature != nullptr; feature = feature->GetNextInTree()) {
        if (feature->name == key) {
            keyIndex_.emplace(feature->name, feature);
            return feature;
        }
    }
    throw ObjectNotFound(__FILE__, __LINE__, typeid(CFeature), L"Key", key.c_str(), L"In call to CFeatureTree::FindFeature");
}

// Compares the original key, not the name, and returns null instead of throwing. Features without
// a part cannot match, and each call walks the tree until it finds one.
CFeature* CFeatureTree::FindFeatureByNameAndProduct(const wchar_t* name, const wchar_t* productCode) const
{
    for (CFeature* feature = root_; feature != nullptr; feature = feature->GetNextInTree()) {
        if (feature->part != nullptr && feature->originalKey == name && feature->part->productCode == productCode)
            return feature;
    }
    return nullptr;
}

// Null starts the walk at the root, so a caller can loop from null until null comes back.
CFeature* CFeatureTree::GetNext(const CFeature* feature) const
{
    return feature == nullptr ? root_ : feature->GetNextInTree();
}

// Stops at the first changed feature; an empty tree gives false.
bool CFeatureTree::HasChangedFeature() const
{
    for (const CFeature* feature = root_; feature != nullptr; feature = feature->GetNextInTree()) {
        if (feature->actionChanged)
            return true;
    }
    return false;
}
