// Checksum files: an XML list of files relative to a root directory, each with the MD5 checksum of its
// content; stored checksums looked up and compared, and whole files made or verified by the outside tool.
#pragma once

#include "toolbox/StrictPath.h"
#include "toolbox/XmlFile.h"

#include <memory>
#include <string>
#include <vector>

namespace KovoToolbox {

class KovoChecksum {
public:
    // The checksum tool "ridize.exe" beside the program; no checksum file loaded yet.
    KovoChecksum();
    ~KovoChecksum();
    KovoChecksum(const KovoChecksum&) = delete;
    KovoChecksum& operator=(const KovoChecksum&) = delete;

    // Reads the FILE_ENTRY run of the root; a missing file leaves no entries, a load failure is raised.
    void LoadChecksumFile(const StrictPath& checksumFile);
    // The first entry of that name (ignoring case) that has an MD5; false (checksum unchanged) when none has.
    bool GetStoredChecksum(const StrictPath& file, std::wstring& checksum);
    // -1 for an empty checksum or a file without one, else the ordinal comparison with the stored text.
    int CheckFile(const StrictPath& file, const std::wstring& checksum);

    // Runs the tool over the directory; the checksum file is replaced only once the tool has made a new one.
    void GenerateChecksumFile(const StrictPath& directory, const StrictPath& checksumFile);
    // True when the tool finds the directory matching the checksum file.
    bool VerifyChecksum(const StrictPath& directory, const StrictPath& checksumFile);

    // The tool is looked for beside the program unless another path is set here.
    void SetToolPath(const StrictPath& toolPath) { toolPath_ = toolPath; }
    const StrictPath& GetToolPath() const { return toolPath_; }

private:
    void CheckToolAndDirectory(const StrictPath& directory) const;
    DWORD RunTool(std::wstring& commandLine, bool inheritHandles, const wchar_t* currentDirectory) const;

    std::unique_ptr<XmlFile> document_;
    std::vector<XmlFileItem> entries_;
    StrictPath toolPath_;
};

}  // namespace KovoToolbox
