// The checks of a medium's identification file.
#include "engine/MediaPrompt.h"

#include "app/PathUtilities.h"
#include "app/VersionUtilities.h"
#include "engine/IdFile.h"
#include "engine/MediaPromptCheck.h"
#include "platform/win32/case_compare.h"
#include "platform/win32/volume.h"

#include <cwchar>

namespace {

// Decides whether a folder holds an expected medium by reading the identification file there and
// comparing what it names. A prompt is filled first by SetVolume or SetLinkedDistribution; both
// keep a bare pointer to the distribution's record, so that record must outlive the prompt's use.
// IsMediaPresent then runs the derived class's IsPresentAt on the stored folder. Both derived
// checks join folder and file name through the helper here and take a missing or unreadable file
// as a plain no.
std::wstring IdFileInFolder(std::wstring folder, const std::wstring& idFile)
{
    AddTrailingBackslash(folder);
    std::wstring name = idFile;
    RemoveLeadingBackslash(name);
    return folder + name;
}

// The identification file read whole; false when it is missing or not one.
bool ReadMediumIdFile(const std::wstring& path, CIdFile& id)
{
    if (!FileExists(path.c_str()))
        return false;
    try {
        id.Read(path);
    } catch (const IniFileErrors&) {
        return false;
    }
    return true;
}

}  // namespace

MediaPrompt::MediaPrompt() : folder(GetCurrentDirectoryString().substr(0, MAX_PATH)) {}

bool MediaPrompt::IsMediaPresent()
{
    if (IsPresentAt(folder))
        return true;
    // An empty folder fails without touching errorText, so a text from an earlier check stays; a
    // later success does not clear it either.
    if (!folder.empty())
        errorText = LoadMediaPromptString(267);
    return false;
}

void SpannedVolumePrompt::SetVolume(const CConfigInfo::DistributionInfo* distribution, int volume,
                                    const std::wstring& path)
{
    distribution_ = distribution;
    volume_ = volume;
    if (distribution)
        distribution->GetDiskPrompt(volume, text);
    title = LoadMediaPromptString(259);
    folder = path;
}

bool SpannedVolumePrompt::IsPresentAt(const std::wstring& path) const
{
    if (!distribution_ || path.empty())
        return false;
    const std::wstring& idFile = distribution_->GetIdFile();
    // The file is looked for directly in the folder: an id file given as disk1\setup.id is sought
    // as setup.id.
    const size_t slash = idFile.rfind(L'\\');
    CIdFile id(false);
    if (!ReadMediumIdFile(IdFileInFolder(path, slash == std::wstring::npos ? idFile : idFile.substr(slash + 1)), id))
        return false;
    // The volume text is read as decimal, so "02" matches volume 2, while text without leading
    // digits counts as 0.
    return win32::CompareNoCase(id.GetDistributionGUID(), distribution_->GetGuid()) == 0 &&
           ParseVersionString(id.GetDistributionVersion().c_str()) == distribution_->GetVersion() &&
           std::wcstol(id.GetVolume().c_str(), nullptr, 10) == volume_;
}

void LinkedMediaPrompt::SetLinkedDistribution(const CLinkedDistribution* linked, const std::wstring& root)
{
    linked_ = linked;
    if (!linked)
        return;
    text = linked->GetMediaPrompt();
    title = linked->GetMediaPromptTitle().empty() ? LoadMediaPromptString(259) : linked->GetMediaPromptTitle();
    leftButtonText = linked->GetLeftButtonText();
    rightButtonText = linked->GetRightButtonText();
    // A linked distribution on the same disc or stick sits at the root; elsewhere its path says where.
    std::wstring volumeRoot;
    // When the volume cannot be found the type stays 0 (DRIVE_UNKNOWN), and the root is treated as
    // not on a medium.
    const UINT driveType = GetVolumePath(root.c_str(), volumeRoot) ? GetDriveTypeW(volumeRoot.c_str()) : 0;
    const bool onMedium = driveType == DRIVE_CDROM || driveType == DRIVE_REMOVABLE;
    if (onMedium && !linked->HasExplicitPath())
        folder = root;
    else
        folder = linked->GetPath().empty() ? root : MakeAbsolutePath(root.c_str(), linked->GetPath().c_str());
}

bool LinkedMediaPrompt::IsPresentAt(const std::wstring& path) const
{
    if (!linked_ || path.empty())
        return false;
    CIdFile id(true);
    if (!ReadMediumIdFile(IdFileInFolder(path, linked_->GetIdFile()), id))
        return false;
    // Neither version nor volume number is compared here, unlike in the volume check.
    return win32::CompareNoCase(id.GetDistributionGUID(), linked_->GetGuid()) == 0;
}
