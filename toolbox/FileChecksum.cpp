// MD5 over a file's bytes, encoded in base64.
#include "toolbox/FileChecksum.h"

#include "platform/win32/crt_file.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <memory>

namespace KovoToolbox {

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

void ReportDigestFailure()
{
    KovoOutput::ReportError(ErrorToolOrLibrary, L"The MD5 digest could not be computed.");
}

// Reads the file in blocks and returns its digest as text. The report calls normally throw; when
// an error is already under way they return, and the empty text then marks the failure.
std::wstring ChecksumOf(const wchar_t* path)
{
    std::unique_ptr<FILE, FileCloser> file(_wfopen(path, L"rb"));
    if (!file) {
        KovoOutput::ReportRuntimeError(L"_tfopen");
        return std::wstring();
    }
    // The direct MD5 functions: the EVP digests start OpenSSL's provider machinery, megabytes for one algorithm.
    MD5_CTX context;
    if (MD5_Init(&context) != 1) {
        ReportDigestFailure();
        return std::wstring();
    }
    unsigned char block[1024];
    size_t read = 0;
    // fread returns 0 both at the end of the file and on an error, so ferror has to decide
    // afterwards whether the digest covers the whole file.
    while ((read = std::fread(block, 1, sizeof block, file.get())) > 0)
        MD5_Update(&context, block, read);
    if (std::ferror(file.get())) {
        KovoOutput::ReportRuntimeError(L"fread");
        return std::wstring();
    }
    unsigned char digest[MD5_DIGEST_LENGTH];
    if (MD5_Final(digest, &context) != 1) {
        ReportDigestFailure();
        return std::wstring();
    }
    // Base64 turns each started group of 3 bytes into 4 characters: 16 digest bytes make 6 groups,
    // 24 characters, plus the terminator that EVP_EncodeBlock writes but does not count.
    unsigned char encoded[4 * ((MD5_DIGEST_LENGTH + 2) / 3) + 1];
    const int encodedLength = EVP_EncodeBlock(encoded, digest, MD5_DIGEST_LENGTH);
    return std::wstring(encoded, encoded + encodedLength);
}

}  // namespace

FileChecksum::FileChecksum(const StrictPath& file)
{
    if (IsFile(file.GetString()))
        text_ = ChecksumOf(file.GetString());
}

int FileChecksum::Compare(const FileChecksum& other) const
{
    // A negative result can mean a missing text or a lower one, so only 0 is a clear answer:
    // equal.
    if (text_.empty() || other.text_.empty())
        return -1;
    return text_.compare(other.text_);
}

int FileChecksum::CompareWithFile(const StrictPath& file) const
{
    // Without an own text the result is fixed, so the other file is not read at all.
    if (text_.empty())
        return -1;
    return Compare(FileChecksum(file));
}

}  // namespace KovoToolbox
