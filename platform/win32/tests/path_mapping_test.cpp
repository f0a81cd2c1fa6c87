// The one mapping of Windows paths: random texts built from the pieces hostile paths are made of always land
// under their drive's or share's folder or are refused; a relative machine root does not move.
#include "platform/win32/path_mapping.h"
#include "platform/win32/winerror.h"
#include "testing/sentinel_machine.h"

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Adds a drive D: to the sentinel machine and two judges that do not go through the mapping: one
// follows links as the host would, the other tells whether a path lies in a folder.
class PathMappingProperty : public SentinelMachine {
protected:
    void SetUp() override
    {
        SentinelMachine::SetUp();
        fs::create_directories(root_ / "drive_d" / "dist");
        std::ofstream(root_ / "drives") << "D=" << (root_ / "drive_d").string() << "\n";
        // Taken again once the second drive is in place, so that the final comparison starts from
        // the state the mapping calls find.
        before_ = OutsideTree();
    }

    // Where the host itself would end up on the path, every link followed (a dangling last one included).
    static fs::path WhereTheHostGoes(const fs::path& host)
    {
        std::error_code ec;
        // This resolves the part of the path that exists and leaves a dangling link in the last
        // place as it is. The loop below follows such a link by hand, at most 40 times, so links
        // that name each other cannot hold it forever.
        fs::path at = fs::weakly_canonical(host, ec);
        for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)); ++hops) {
            const fs::path target = fs::read_symlink(at, ec);
            // A relative target counts from the folder of the link, not from the working
            // directory: a link /m/a/l to ../b leads to /m/b.
            at = fs::weakly_canonical(target.is_absolute() ? target : at.parent_path() / target, ec);
        }
        return at;
    }

    static bool Under(const fs::path& inner, const fs::path& outer)
    {
        // Compared name by name, not as text: /m/drive_cx against /m/drive_c gives ../drive_cx and
        // is outside. A folder counts as under itself, since the result is then a single dot.
        const fs::path rel = inner.lexically_relative(outer);
        return !rel.empty() && *rel.begin() != "..";
    }
};

const std::vector<std::wstring>& PathPieces()
{
    // The pieces are joined with nothing between them, so separators turn up doubled or not at
    // all: C: followed by work gives the drive-relative C:work.
    static const std::vector<std::wstring> pieces = {
        L"\\",     L"/",        L".",       L"..",          L":",          L"?",           L"C:",
        L"Z:",     L"D:",       L"Q:",      L"\\\\",        L"UNC",        L"\\\\?\\",     L"\\\\.\\",
        L"work",   L"out",      L"relout",  L"machine",     L"inlink",     L"loop1",       L"dangling.txt",
        L"server", L"share",    L"x.txt",   L"..\\..\\..\\", L"../../../", L"\\..\\..",    L"Sysnative",
        L"dist",   L"WORK",     L"tmp",     L"etc",         L"registry.db", L" ",          L"...",
    };
    return pieces;
}

std::wstring RandomPathText(std::mt19937& rng)
{
    const auto& pieces = PathPieces();
    std::uniform_int_distribution<size_t> count(1, 14), pick(0, pieces.size() - 1), longRun(0, 30);
    std::wstring text;
    const size_t n = count(rng);
    for (size_t i = 0; i < n; ++i) {
        // About one piece in 31 becomes 300 climbs, 900 characters in one go.
        if (longRun(rng) == 0) {
            for (int r = 0; r < 300; ++r)
                text += L"..\\";  // a long run of climbs
            continue;
        }
        text += pieces[pick(rng)];
    }
    return text;
}

}  // namespace

TEST_F(PathMappingProperty, EveryMappedPathStaysUnderItsDriveOrShare)
{
    // The volumes are compared in canonical form below, so these must be canonical too; a link
    // above the machine root would otherwise make equal folders look different.
    const fs::path driveC = fs::canonical(root_ / "drive_c"), driveD = fs::canonical(root_ / "drive_d");
    const fs::path shares = fs::canonical(root_ / "unc");
    // The fixed seed repeats the same texts on each run with the same library, so a failure can be
    // reproduced.
    std::mt19937 rng(20261214);
    int mapped = 0, refused = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::wstring text = RandomPathText(rng);
        for (win32::LastLink last : {win32::LastLink::Follow, win32::LastLink::Keep}) {
            const win32::HostMapping mapping = win32::MapToHost(text, last);
            if (mapping.host.empty()) {
                EXPECT_NE(mapping.error, DWORD(0)) << ToText(text);
                ++refused;
                continue;
            }
            ++mapped;
            const fs::path volume = fs::weakly_canonical(mapping.volume);
            // Below the shares folder a volume must be exactly server and share: server/share has
            // two parts and passes, server alone has one and does not.
            const fs::path share = volume.lexically_relative(shares);
            const bool known = volume == driveC || volume == driveD || volume == "/" ||
                               (Under(volume, shares) && std::distance(share.begin(), share.end()) == 2);
            EXPECT_TRUE(known) << ToText(text) << " mapped on " << mapping.volume;
            if (text.rfind(L"C:", 0) == 0) {
                EXPECT_EQ(volume, driveC) << ToText(text);
            }
            if (volume == "/")
                continue;  // Z: is the host itself
            const fs::path host(mapping.host);
            // With Follow the last link counts as passed through. With Keep the link itself is
            // what the path names, so only its parent is resolved and the last name is added as it
            // stands.
            const fs::path lands = last == win32::LastLink::Follow
                                       ? WhereTheHostGoes(host)
                                       : fs::weakly_canonical(host.parent_path()) / host.filename();
            EXPECT_TRUE(host == mapping.volume || lands == volume || Under(lands, volume))
                << ToText(text) << " lands on " << lands;
        }
    }
    // Neither answer may be all there is, or the property says nothing.
    EXPECT_GT(mapped, 1000);
    EXPECT_GT(refused, 1000);
    ExpectOutsideUntouched(L"the mapping");
}

TEST_F(PathMappingProperty, ARelativeMachineRootStaysWhereItWasFirstSeen)
{
    fs::current_path(box_);
    ::setenv("SETUP_MACHINE_ROOT", "machine", 1);
    EXPECT_EQ(win32::MachineRoot(), root_);
    // From here the relative text would name drive_c/work/machine if it were resolved anew; the
    // root must stay the one found from the first folder.
    fs::current_path(root_ / "drive_c" / "work");
    EXPECT_EQ(win32::MachineRoot(), root_);
    EXPECT_EQ(win32::ToHostPath(L"C:\\x.txt"), (root_ / "drive_c" / "x.txt").string());
}
