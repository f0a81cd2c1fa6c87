/*
 * Reads one INI section into the object's text members through a table that pairs each key with
 * its target and with how strictly it is needed. Problems are gathered along the way and thrown
 * together at the end, so one failed read reports them all.
 */
#include "engine/IdFile.h"

#include "app/IniFileErrors.h"
#include "toolbox/IniDocument.h"

namespace {

const wchar_t kVolumeIdSection[] = L"Volume Id";

// ExePath has a kind of its own because the constructor's flag, not the table, decides whether its
// absence is a problem.
enum class IdKeyKind { Optional, Required, ExePath };

}  // namespace

void CIdFile::Read(const std::wstring& path)
{
    IniFileErrors::List problems;
    {
        // An unreadable or missing file leaves the document empty, which reads as a missing section.
        KovoToolbox::IniDocument document;
        document.Load(path.c_str());
        if (!document.HasSection(kVolumeIdSection)) {
            IniFileErrors::Add(problems, IniMissingSection, kVolumeIdSection);
        } else {
            const KovoToolbox::IniDocument::Section& section = document.FindSection(kVolumeIdSection);
            struct IdKey {
                const wchar_t* name;
                std::wstring* text;
                IdKeyKind kind;
            };
            // Missing keys are reported in this order: with DistributionGUID and Volume both
            // absent, DistributionGUID is listed first.
            const IdKey keys[] = {
                {L"ExePath", &m_ExePath, IdKeyKind::ExePath},
                {L"DistributionGUID", &m_DistributionGUID, IdKeyKind::Required},
                {L"DistributionVersion", &m_DistributionVersion, IdKeyKind::Required},
                {L"Volume", &m_Volume, IdKeyKind::Required},
                {L"DistributionType", &m_DistributionType, IdKeyKind::Optional},
                {L"DistributionLanguage", &m_DistributionLanguage, IdKeyKind::Optional},
                {L"UpdateInfoFile", &m_UpdateInfoFile, IdKeyKind::Optional},
                {L"DistPackageGUID", &m_DistPackageGUID, IdKeyKind::Optional},
            };
            for (const IdKey& key : keys) {
                // The try is inside the loop so that one missing key does not stop the later ones
                // from being read. The throw comes before the assignment, so the member keeps its
                // earlier text, which on a second Read is the previous file's value.
                try {
                    *key.text = section.FindItem(key.name);
                } catch (const KovoToolbox::IniException2&) {
                    const bool required =
                        key.kind == IdKeyKind::Required || (key.kind == IdKeyKind::ExePath && m_bExePathRequired);
                    if (required)
                        IniFileErrors::Add(problems, IniMissingKey, kVolumeIdSection, key.name);
                }
            }
        }
    }
    // A missing section gives a single problem here, since its keys are then not looked up.
    if (!problems.empty())
        throw IniFileErrors("IdFile", 123, problems, L"Found while attemping to read the volume id file.");
}
