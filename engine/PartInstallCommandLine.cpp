// The package command line of a part: the feature lists from the action states, the directories, the properties
// with the standard ones, the transforms, and the reinstall mode of a minor upgrade.
#include "engine/PartInstallCommandLine.h"

#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "config/DistributionInfo.h"
#include "config/PartInfo.h"
#include "engine/Distribution.h"
#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "feature/Feature.h"

namespace {

// The state a feature started from before anyone chose: the installed state of an installed feature, else what
// the distribution's install level gives it.
int InitialActionState(const CFeature& feature, int installLevel)
{
    const int installed = feature.GetInstalledState();
    // In Windows Installer's numbering 1 is advertised, 3 local and 4 run from source. Anything
    // else, such as 2 for absent, falls through to the install level.
    if (installed == 1 || installed == 3 || installed == 4)
        return installed;
    return feature.DefaultForLevel(installLevel);
}

// Opens the quoted value with the first key and leaves it open: keys A and B give ADDLOCAL="A,B
// until CloseList adds the final quote.
void AppendToList(std::wstring& list, const wchar_t* name, const std::wstring& key)
{
    if (list.empty())
        list = std::wstring(name) + L"=\"" + key;
    else
        list += L"," + key;
}

void CloseList(std::wstring& list)
{
    // A list that received no key stays empty, so the command line carries no property with an
    // empty value for it.
    if (!list.empty())
        list += L'"';
}

// Sorts the part's features into the five lists by their action state, with one pass over the
// distribution's tree. Without a distribution or tree the lists stay empty, and the rest of the
// command line is still built.
void BuildFeatureLists(CPart& part, PartCommandLine& line)
{
    if (part.distribution == nullptr || part.distribution->GetFeatureTree() == nullptr)
        return;
    CFeatureTree& tree = *part.distribution->GetFeatureTree();
    COrlaInstallerApp* app = GetOrlaApp();
    const bool reinstallRequested = app != nullptr && app->GetCmdLine().IsReinstallRequested();
    const bool minorUpgrade = part.status.upgradeMode == 3;
    const int installLevel = part.distribution->GetInstallLevel();
    for (CFeature* feature = tree.GetNext(nullptr); feature != nullptr; feature = tree.GetNext(feature)) {
        // The tree holds the features of the whole distribution, and a package may only be given
        // its own.
        if (feature->part != &part)
            continue;
        const std::wstring& key = feature->originalKey.empty() ? feature->name : feature->originalKey;
        switch (feature->GetActionState()) {
        case 1:
            AppendToList(line.advertise, L"ADVERTISE", key);
            break;
        case 2:
            AppendToList(line.remove, L"REMOVE", key);
            break;
        case 3:
            // A feature to be local is reinstalled in two cases: it is already installed with
            // state 3 or more and the user asked for a reinstall, or this is a minor upgrade and
            // it started at 3 or more. So in a minor upgrade a feature that started absent and was
            // then chosen goes to ADDLOCAL, while one that started local goes to REINSTALL.
            if ((feature->GetInstalledState() >= 3 && reinstallRequested) ||
                (InitialActionState(*feature, installLevel) >= 3 && minorUpgrade))
                AppendToList(line.reinstall, L"REINSTALL", key);
            else
                AppendToList(line.addLocal, L"ADDLOCAL", key);
            break;
        case 4:
            AppendToList(line.addSource, L"ADDSOURCE", key);
            break;
        // A feature in any other state goes into no list, so the command line asks nothing for it.
        default:
            break;
        }
    }
    // The quotes can be closed only after the whole walk, since any later feature may still extend
    // a list.
    for (std::wstring* list : {&line.addLocal, &line.addSource, &line.advertise, &line.remove, &line.reinstall})
        CloseList(*list);
}

std::wstring DoubledQuotes(const std::wstring& text)
{
    // Windows Installer reads a doubled quote inside a quoted value as one literal quote: a"b
    // becomes a""b.
    std::wstring out;
    for (wchar_t c : text) {
        out += c;
        if (c == L'"')
            out += L'"';
    }
    return out;
}

// The part's language transform for the distribution language, made absolute against the current root.
bool LanguageTransform(CPart& part, std::wstring& path)
{
    if (part.configuration == nullptr)
        return false;
    const CConfigInfo* config = part.configuration->GetConfig();
    const CConfigInfo::DistributionInfo* info = config != nullptr ? config->GetDistributionInfo() : nullptr;
    if (!part.configuration->FindLanguageTransform(info != nullptr ? info->GetUILanguage() : 0, path))
        return false;
    RemoveLeadingBackslash(path);
    // A colon or backslash as second character marks a full path: C:\t\x.mst stays as it is, while
    // t\x.mst gets the current root in front.
    const bool absolute = path.size() > 1 && (path[1] == L':' || path[1] == L'\\');
    if (!absolute && part.distribution != nullptr) {
        std::wstring root = part.distribution->GetCurrentRootPath();
        AddTrailingBackslash(root);
        path = root + path;
    }
    return true;
}

void AppendToTransforms(std::wstring& list, const std::wstring& item)
{
    if (!list.empty())
        list += L';';
    list += item;
}

}  // namespace

std::wstring PartCommandLine::Line() const
{
    // Directories, properties and reinstall mode are joined without blanks because each directory
    // and property entry already ends with one.
    return addLocal + L" " + addSource + L" " + advertise + L" " + remove + L" " + reinstall + L" " + directories +
           properties + reinstallMode;
}

void CPart::BuildTransformsProperty(std::wstring& text, const std::wstring& transforms)
{
    // Windows Installer applies transforms in list order, so the given ones come first. With a.mst
    // given and b.mst for the language, the text becomes TRANSFORMS="a.mst;b.mst" and a blank.
    std::wstring list = transforms;
    std::wstring languageTransform;
    if (LanguageTransform(*this, languageTransform))
        AppendToTransforms(list, languageTransform);
    const CConfigInfo* config = configuration != nullptr ? configuration->GetConfig() : nullptr;
    const CConfigInfo::DistributionInfo* info = config != nullptr ? config->GetDistributionInfo() : nullptr;
    if (info != nullptr && !info->GetLocalizedTransforms().empty())
        AppendToTransforms(list, info->GetLocalizedTransforms());
    text = list.empty() ? std::wstring() : L"TRANSFORMS=\"" + list + L"\" ";
}

PartCommandLine BuildPartCommandLine(CPart& part)
{
    PartCommandLine line;
    BuildFeatureLists(part, line);
    // Paths cannot hold a double quote; one that does is doubled so that it cannot end the value early.
    for (const auto& [name, path] : part.directories)
        line.directories += name + L"=\"" + DoubledQuotes(path) + L"\" ";
    // This must come before the loop below, which reads the same map. The additions stay in the
    // part's map after the call, and values already set there are kept.
    part.AddStandardProperties(part.ownProperties);
    std::wstring transforms;
    for (const auto& [name, value] : part.ownProperties) {
        // TRANSFORMS is held back because it has to be merged with the part's other transforms;
        // written here as well, the property would appear twice.
        if (name == L"TRANSFORMS")
            transforms = value;
        else
            line.properties += name + L"=\"" + DoubledQuotes(value) + L"\" ";
    }
    std::wstring transformsText;
    part.BuildTransformsProperty(transformsText, transforms);
    line.properties += transformsText;
    // The v makes Windows Installer run from the new package and recache it, which a minor upgrade
    // needs; the other letters rewrite older files, machine and user registry entries and
    // shortcuts.
    if (part.status.upgradeMode == 3)
        line.reinstallMode = L"REINSTALLMODE=vomus";
    return line;
}
