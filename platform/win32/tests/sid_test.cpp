/*
 * Checks how SIDs are built, compared, parsed and turned into text, and which groups the process
 * token lists. The token test saves new machine settings for each case before it opens a token,
 * then compares the groups as text in the order the token gives them. SIDs from
 * AllocateAndInitializeSid belong to the test and are released with FreeSid, whereas those in a
 * token's group list lie inside the buffer and are not freed one by one.
 */
#include "platform/win32/sid.h"

#include "platform/win32/format_message.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/module.h"
#include "platform/win32/security.h"
#include "platform/win32/winerror.h"
#include "machine_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class SidTest : public MachineRootTest {};

namespace {

// Copies the text before LocalFree releases the block that the conversion allocated for the
// caller. A failed conversion gives "?", which equals none of the expected SIDs.
std::wstring SidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

}  // namespace

TEST_F(SidTest, TokenGroupsListTheAdministratorsAsTheMachineSaysWithPointersIntoTheCallersBuffer)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    EXPECT_EQ(SidText(admins), L"S-1-5-32-544");
    // A SID has 8 bytes ahead of its subauthorities and 4 for each of them: 8 + 2 * 4 = 16.
    EXPECT_EQ(GetLengthSid(admins), 16u);
    struct Case {
        bool admin, elevated;
        std::vector<std::wstring> groups;
        DWORD adminAttributes;  // 0: not listed
    };
    const std::vector<std::wstring> common{L"S-1-1-0", L"S-1-5-32-545", L"S-1-5-4", L"S-1-5-11"};
    // The administrators go last because the lists are compared position by position.
    auto with = [&](bool admins) {
        auto groups = common;
        if (admins) groups.push_back(L"S-1-5-32-544");
        return groups;
    };
    // Being an administrator decides whether the group is listed, and elevation whether it is
    // enabled or serves only to deny. Elevation without membership adds nothing.
    const Case cases[] = {
        {true, true, with(true), SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED},
        {true, false, with(true), SE_GROUP_USE_FOR_DENY_ONLY},
        {false, false, with(false), 0},
        {false, true, with(false), 0},
    };
    for (const Case& c : cases) {
        win32::MachineSettings s;
        s.isAdmin = c.admin;
        s.elevated = c.elevated;
        s.Save();
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        DWORD needed = 0;
        // The first call has no buffer and fails, but reports the size; the second must succeed
        // with exactly that many bytes.
        EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> buffer(needed);
        ASSERT_TRUE(GetTokenInformation(token, TokenGroups, buffer.data(), needed, &needed));
        CloseHandle(token);
        const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
        std::vector<std::wstring> seen;
        DWORD adminAttributes = 0;
        for (DWORD i = 0; i < groups->GroupCount; ++i) {
            const SID_AND_ATTRIBUTES& g = groups->Groups[i];
            const auto at = static_cast<BYTE*>(g.Sid);
            // The whole SID has to lie within the buffer, not just its first byte. The token is
            // closed by now, so the list must not depend on it.
            EXPECT_TRUE(at >= buffer.data() && at + GetLengthSid(g.Sid) <= buffer.data() + buffer.size());
            seen.push_back(SidText(g.Sid));
            if (EqualSid(g.Sid, admins)) adminAttributes = g.Attributes;
        }
        EXPECT_EQ(seen, c.groups) << c.admin << c.elevated;
        EXPECT_EQ(adminAttributes, c.adminAttributes) << c.admin << c.elevated;
    }
    FreeSid(admins);
}

TEST(Sid, BuildingAndComparing)
{
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr, again = nullptr, nine = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &again));
    EXPECT_EQ(SidText(everyone), L"S-1-1-0");
    // The two SIDs are separate allocations, so equality has to come from their contents.
    EXPECT_TRUE(EqualSid(everyone, again));
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID users = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0,
                                         &users));
    EXPECT_FALSE(EqualSid(everyone, users));
    // A plain "not equal" leaves the last error at 0, which tells it from the failure on an
    // invalid SID below.
    EXPECT_EQ(GetLastError(), 0u);
    // A SID built here takes 1 to 8 subauthorities; these are the counts just outside that range.
    for (BYTE count : {BYTE{0}, BYTE{9}}) {
        EXPECT_FALSE(AllocateAndInitializeSid(&nt, count, 1, 2, 3, 4, 5, 6, 7, 8, &nine));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
    }
    // The first byte is the revision, which must be 1. Comparing the bytes with themselves still
    // fails, since validity comes before equality.
    BYTE garbage[16] = {7, 1};
    EXPECT_FALSE(IsValidSid(garbage));
    EXPECT_FALSE(EqualSid(garbage, garbage));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
    // The number is above 4294967295, the largest a 32-bit subauthority holds. Text that cannot be
    // parsed gives an empty result.
    EXPECT_TRUE(win32::SidFromText(L"S-1-5-32-99999999999").empty());
    EXPECT_TRUE(win32::SidFromText(L"S-1-5--1").empty());
    EXPECT_EQ(win32::SidFromText(L"S-1-5-32-544").size(), 16u);
    FreeSid(everyone);
    FreeSid(again);
    FreeSid(users);
}
