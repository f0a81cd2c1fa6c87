// The installer's path value: at most 259 wide characters in the object, with a flags word of kind and policy
// bits; every assignment and append is validated and normalised, and failures are reported as toolbox errors.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

namespace KovoToolbox {

// Defines a value type for paths whose behaviour is steered by one flags word. Bit 0 marks a P4
// path, the bits under 0xF0 hold the kind, and those under 0xFF00 hold the policies that the
// checks consult. Assign and ReleaseBuffer replace the kind but keep the policies already set, so
// a policy given at construction lasts through them. GetBuffer and ReleaseBuffer form a pair for
// writing the text from outside.
enum StrictPathFlags : unsigned {
    kStrictPathP4 = 0x1,
    // Zero, so a plain & cannot detect it; mask with kStrictPathKindMask and compare, as 0x100 &
    // 0xF0 gives 0.
    kStrictPathFile = 0x00,
    kStrictPathDirectory = 0x10,
    kStrictPathFileName = 0x20,
    kStrictPathKindMask = 0xF0,
    kStrictPathRepair = 0x100,
    kStrictPathWildcards = 0x200,
    // Lets an over-long input or append be cut to fit instead of refused.
    kStrictPathTruncate = 0x400,
    kStrictPathMustBeAbsolute = 0x800,
    kStrictPathMustBeRelative = 0x1000,
    kStrictPathPolicyMask = 0xFF00,
};

class StrictPath {
public:
    explicit StrictPath(unsigned flags = 0);
    StrictPath(const wchar_t* text, unsigned flags);
    StrictPath(const StrictPath& other, unsigned flags);
    StrictPath(const StrictPath& other);
    virtual ~StrictPath() = default;

    virtual StrictPath& operator=(const StrictPath& other);
    virtual StrictPath& operator+=(const StrictPath& other);
    virtual StrictPath operator+(const StrictPath& other) const;
    virtual bool operator==(const StrictPath& other) const;
    virtual bool operator!=(const StrictPath& other) const;
    virtual bool operator<(const StrictPath& other) const;
    virtual bool operator>(const StrictPath& other) const;
    virtual bool operator<=(const StrictPath& other) const;
    virtual bool operator>=(const StrictPath& other) const;
    virtual void Assign(const wchar_t* text, unsigned flags);
    virtual void Append(const wchar_t* text, unsigned flags);
    virtual void Empty();
    virtual bool IsEmpty() const;
    virtual int Compare(const StrictPath& other) const;
    virtual void GetParentDirectory();
    virtual void GetRelativePath(const StrictPath& base, StrictPath& out) const;

    void ChangeAttributes(unsigned bits, unsigned mask);
    const wchar_t* GetString() const { return text_; }
    // Offers MAX_PATH elements, terminator included. Call ReleaseBuffer after writing, or the new
    // text is neither checked nor normalised.
    wchar_t* GetBuffer() { return text_; }
    void ReleaseBuffer(unsigned flags);
    unsigned GetFlags() const { return flags_; }
    bool IsDirectory() const { return (flags_ & kStrictPathDirectory) != 0; }

    bool IsAbsolute() const;
    bool IsDriveLetter() const;
    bool GetLocalDeviceName(std::wstring& out) const;
    void GetVolume(bool useVolumePathName);
    void MakeAbsolute(unsigned flags);
    void GetCommonDirectory(const StrictPath& other, StrictPath& out) const;

    void GetFileName();
    void GetFileExtension(std::wstring& out) const;
    bool HasFileExtension(const wchar_t* ext) const;
    void ChangeFileExtension(const wchar_t* ext);
    void RemoveFileExtension();
    void RemoveTrailingBackslash(std::wstring& out) const;

private:
    bool CheckInput(const wchar_t* text, const wchar_t* label) const;
    void CopyIn(const wchar_t* text);
    bool Validate();
    void Normalise();
    void AppendStep(const wchar_t* text, unsigned appendedFlags);
    // Index of the dot that starts the extension of the last name, or -1.
    int ExtensionDot() const;

    unsigned flags_;
    // Zero-terminated and held in the object itself, so copying a path copies the whole array and
    // needs no allocation.
    wchar_t text_[MAX_PATH];
};

}  // namespace KovoToolbox
