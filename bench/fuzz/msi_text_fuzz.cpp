// Fuzzing harness: the condition and format evaluators of a costed session, fed mutated texts (bytes
// taken as UTF-8, invalid sequences as single characters). Seeds cover every operator, prefix and bracket.
// Run by hand under the sanitizer build: msi_text_fuzz --seconds 300 [--seed N]
#include "bench/fuzz/msi_fuzz_support.h"
#include "platform/installer/msi_service_api.h"

namespace {

// The first three are conditions and the last two format texts, but each input goes through both
// evaluators. The names match the seed package: [[NAMEOF]] becomes [ALPHA], then "one".
const char* const kSeeds[] = {
    "ALPHA = \"one\" AND (NOT BETA OR $CompA = 3) IMP &Main <> 2",
    "((VersionNT >= 600)) XOR ?CompB ~= \"x\" EQV %PATH >< \"bin\"",
    "NUM >> 16 AND NUM << 2 OR Installed ~<< \"A\" AND NOT NOT NOT (1)",
    "[ALPHA] [1] {group [UNSET]} [\\[]x[\\]] [~] [#FileA] [!FileB] [$CompA] [%HOME] [[NAMEOF]]",
    "{{[1]}} [[[[ALPHA]]]] {[2][3]} [\\abc] [", "}{][ {[}] \\ [%] [#] [$] [!]",
};

std::wstring Widen(const kovo_fuzz::Bytes& bytes)
{
    std::string text(bytes.begin(), bytes.end());
    std::wstring wide = win32::FromUtf8(text);
    // An empty result for non-empty bytes means the conversion gave nothing; the bytes are then
    // widened one by one, so the input is still tried.
    return wide.empty() && !text.empty() ? std::wstring(text.begin(), text.end()) : wide;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace kovo_fuzz;
    LoopOptions options = ParseLoopOptions(argc, argv);
    // Being below the default of 1 << 20, this also becomes libFuzzer's -max_len in that build.
    // Mutate checks the size before it inserts, so an input can end slightly longer.
    options.max_size = 1 << 16;
    auto dir = ScratchRoot("msi-text-fuzz");
    if (!BuildSeedPackage(dir, "session", "1.0.0", "    <Property Id=\"NAMEOF\" Value=\"ALPHA\"/>\n")) {
        std::fprintf(stderr, "msi_text_fuzz: wixl could not build the package\n");
        return 2;
    }
    MSIHANDLE session = 0;
    if (MsiOpenPackageW(WindowsPath(dir / "session.msi").c_str(), &session) != ERROR_SUCCESS) {
        std::fprintf(stderr, "msi_text_fuzz: the package does not open\n");
        return 2;
    }
    // The order matters: component states and file paths, which $CompA and [#FileA] ask for, are
    // settled only once CostFinalize has run.
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
        MsiDoActionW(session, action);
    std::vector<Bytes> seeds;
    for (const char* seed : kSeeds)
        seeds.emplace_back(seed, seed + std::char_traits<char>::length(seed));
    // One record serves all inputs: fields 1 and 2 stay, while 0 and 3 are replaced each time,
    // making the text both template and value.
    MSIHANDLE record = MsiCreateRecord(3);
    MsiRecordSetStringW(record, 1, L"[ALPHA] field");
    MsiRecordSetStringW(record, 2, L"{[3]}");
    RunMutationLoop("msi_text_fuzz", seeds, options, [&](const Bytes& bytes) {
        std::wstring text = Widen(bytes);
        MsiEvaluateConditionW(session, text.c_str());
        MsiRecordSetStringW(record, 0, text.c_str());
        MsiRecordSetStringW(record, 3, text.c_str());
        DWORD length = 0;
        wchar_t probe[1];
        // The reported length leaves out the terminator: for "abc" it is 3, so the buffer holds 4
        // and the second call is told 4.
        if (MsiFormatRecordW(session, record, probe, &length) == ERROR_MORE_DATA) {
            std::wstring out(length + 1, L'\0');
            ++length;
            MsiFormatRecordW(session, record, out.data(), &length);
        }
        // Without a session there are no properties to look up, so only the record's own fields
        // can be filled in; the null buffer asks for the length alone.
        length = 0;
        MsiFormatRecordW(0, record, nullptr, &length);
    });
    MsiCloseHandle(record);
    MsiCloseHandle(session);
    std::filesystem::remove_all(dir);
    return 0;
}
