/*
 * Tests the COM start-up calls, object creation through registered classes, GUID texts, BSTRs and
 * VARIANTs. A small reference-counted server stands in for a real class, and a counter of living
 * objects shows whether creation and release balance. The tests that initialise COM run in threads
 * of their own, because that state belongs to a thread and must be undone there as often as it
 * succeeded. The text tests need no initialisation.
 */
#include "platform/win32/com.h"
#include "platform/win32/oleaut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// {CF42CB5F-B750-4E6D-ADE6-D27376CF37DF} stands for the AutoPlay server, a class outside this process.
const CLSID kServer = {0xCF42CB5F, 0xB750, 0x4E6D, {0xAD, 0xE6, 0xD2, 0x73, 0x76, 0xCF, 0x37, 0xDF}};
const IID kSuppress = {0xD908E8B7, 0x137A, 0x4030, {0x96, 0xB2, 0x5D, 0x0C, 0x6A, 0x42, 0x53, 0xD4}};

// Goes up in the constructor and down on the last Release, so a value other than 0 after a test
// step means a lost reference.
std::atomic<int> liveObjects{0};

// Starts with one reference, which belongs to whoever created it. Release is the way to end it:
// the private destructor rules out objects on the stack and a delete from outside.
class TestServer final : public IUnknown {
public:
    TestServer() { ++liveObjects; }
    // Both accepted ids get the same pointer, since the class has no methods beyond IUnknown. The
    // reference is counted before the pointer goes out, and a refusal sets the result to null.
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, kSuppress)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The count is kept in a local variable because refs_ is gone after delete this.
        ULONG left = --refs_;
        if (left == 0) {
            --liveObjects;
            delete this;
        }
        return left;
    }

private:
    ~TestServer() = default;
    ULONG refs_ = 1;
};

TEST(ComTest, InitialisationCountsPerThreadAndKeepsItsModel)
{
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        // CoInitialize asks for a single-threaded apartment, which this thread can no longer
        // become. The refused call opens no level and needs no CoUninitialize.
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
        // Another thread has its own count and is free to choose the other model.
        std::thread([] { EXPECT_EQ(CoInitialize(nullptr), S_OK); CoUninitialize(); }).join();
        CoUninitialize();
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);  // one level is still open
        CoUninitialize();
        // Two levels were opened and two are now closed, so the thread may choose its model anew.
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    }).join();
}

TEST(ComTest, InstancesComeFromRegisteredClassesOnly)
{
    std::thread([] {
        // Starts as a non-null value to show that a failed creation clears the result.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(kServer, nullptr, CLSCTX_LOCAL_SERVER, kSuppress, &object), CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoCreateInstance(kServer, nullptr, CLSCTX_LOCAL_SERVER, kSuppress, &object), REGDB_E_CLASSNOTREG);

        win32::RegisterComClass(kServer, [] { return new TestServer; });
        ASSERT_EQ(CoCreateInstance(kServer, nullptr, CLSCTX_LOCAL_SERVER, kSuppress, &object), S_OK);
        EXPECT_EQ(liveObjects.load(), 1);
        // 0 here shows that the creation gave up its own first reference and left the caller with
        // the one from QueryInterface.
        EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
        EXPECT_EQ(liveObjects.load(), 0);

        const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        // The server gets built before it can refuse the interface, so the creation has to release
        // it again; the counter shows that it did.
        EXPECT_EQ(CoCreateInstance(kServer, nullptr, CLSCTX_LOCAL_SERVER, other, &object), E_NOINTERFACE);
        EXPECT_EQ(liveObjects.load(), 0);

        // A class served in-process only is not found for a local-server request, and the other way round.
        win32::RegisterComClass(kServer, [] { return new TestServer; }, CLSCTX_INPROC_SERVER);
        EXPECT_EQ(CoCreateInstance(kServer, nullptr, CLSCTX_LOCAL_SERVER, kSuppress, &object), REGDB_E_CLASSNOTREG);
        ASSERT_EQ(CoCreateInstance(kServer, nullptr, CLSCTX_ALL, kSuppress, &object), S_OK);
        static_cast<IUnknown*>(object)->Release();
        win32::RegisterComClass(kServer, [] { return new TestServer; }, CLSCTX_LOCAL_SERVER);
        EXPECT_EQ(CoCreateInstance(kServer, nullptr, CLSCTX_INPROC_SERVER, kSuppress, &object), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(liveObjects.load(), 0);
        win32::RegisterComClass(kServer, nullptr);
        CoUninitialize();
    }).join();
}

TEST(ComTest, GuidTextsRoundTripAndBadTextsAreRefused)
{
    CLSID parsed{};
    ASSERT_EQ(CLSIDFromString(L"{cf42cb5f-b750-4e6d-ade6-d27376cf37df}", &parsed), NOERROR);
    EXPECT_TRUE(IsEqualGUID(parsed, kServer));
    wchar_t text[39];
    // The text has 38 characters (32 digits, four dashes, two braces) and the terminator makes 39.
    // One place less gives 0, not a shortened text.
    EXPECT_EQ(StringFromGUID2(kServer, text, 39), 39);
    EXPECT_EQ(std::wstring(text), L"{CF42CB5F-B750-4E6D-ADE6-D27376CF37DF}");
    EXPECT_EQ(StringFromGUID2(kServer, text, 38), 0);

    // The faults are missing braces, a missing dash hidden by an extra digit that keeps the length
    // at 38, a 'G' among the hex digits, and an empty text.
    for (const wchar_t* bad : {L"CF42CB5F-B750-4E6D-ADE6-D27376CF37DF", L"{CF42CB5F-B750-4E6D-ADE6D27376CF37DF0}",
                               L"{CF42CB5G-B750-4E6D-ADE6-D27376CF37DF}", L""}) {
        EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING);
    }
    GUID a{}, b{};
    EXPECT_EQ(CoCreateGuid(&a), S_OK);
    EXPECT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_FALSE(IsEqualGUID(a, b));
}

TEST(ComTest, BstrsKnowTheirLengthIncludingEmbeddedNulls)
{
    BSTR null = SysAllocString(nullptr);
    EXPECT_EQ(null, nullptr);
    EXPECT_EQ(SysStringLen(null), 0u);

    BSTR abc = SysAllocString(L"abc");
    EXPECT_EQ(SysStringLen(abc), 3u);
    // The length has to be passed, as a scan for the terminator would stop after the 'a'.
    BSTR embedded = SysAllocStringLen(L"a\0b", 3);
    EXPECT_EQ(SysStringLen(embedded), 3u);
    EXPECT_EQ(std::wstring(embedded, 3), std::wstring(L"a\0b", 3));
    // A null source reserves room for four characters; the terminator comes on top, at index 4.
    BSTR blank = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(blank), 4u);
    EXPECT_EQ(blank[4], L'\0');
    // Takes the address of the BSTR because the text may move to a new block; the old pointer must
    // not be used afterwards.
    EXPECT_TRUE(SysReAllocString(&abc, L"longer text"));
    EXPECT_EQ(SysStringLen(abc), 11u);
    EXPECT_EQ(std::wstring(abc), L"longer text");
    BSTR empty = SysAllocString(L"");
    // An empty text is a real allocation that must be freed, although its length is 0 like that of
    // a null BSTR.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    for (BSTR b : {abc, embedded, blank, empty}) SysFreeString(b);
    SysFreeString(nullptr);
}

TEST(ComTest, VariantsOwnTheirTextsAndConvert)
{
    VARIANT text, copy;
    VariantInit(&text);
    VariantInit(&copy);
    EXPECT_EQ(text.vt, VT_EMPTY);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"1234");
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    // The copy needs a text of its own, or clearing both variants would free one block twice.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(std::wstring(copy.bstrVal), L"1234");

    VARIANT number;
    VariantInit(&number);
    ASSERT_EQ(VariantChangeType(&number, &text, 0, VT_I4), S_OK);
    EXPECT_EQ(number.vt, VT_I4);
    EXPECT_EQ(number.lVal, 1234);
    ASSERT_EQ(VariantChangeType(&copy, &copy, 0, VT_I2), S_OK);  // in place: the old text is freed
    EXPECT_EQ(copy.iVal, 1234);

    // -70000 lies below the 16-bit minimum of -32768, and being negative it has no unsigned form
    // either.
    number.lVal = -70000;
    EXPECT_EQ(VariantChangeType(&copy, &number, 0, VT_I2), DISP_E_OVERFLOW);
    EXPECT_EQ(VariantChangeType(&copy, &number, 0, VT_UI4), DISP_E_OVERFLOW);
    ASSERT_EQ(VariantChangeType(&copy, &number, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::wstring(copy.bstrVal), L"-70000");
    VARIANT flag;
    VariantInit(&flag);
    flag.vt = VT_BOOL;
    flag.boolVal = VARIANT_TRUE;
    ASSERT_EQ(VariantChangeType(&copy, &flag, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::wstring(copy.bstrVal), L"True");

    // Leading digits are not enough: the whole text has to be a number, so the result is not 12.
    SysReAllocString(&text.bstrVal, L"12abc");
    EXPECT_EQ(VariantChangeType(&number, &text, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(number.lVal, -70000);  // a failed change leaves the target alone

    EXPECT_EQ(VariantClear(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    // The copy last held the text "True", which this frees; number and flag hold plain values and
    // own nothing.
    VariantClear(&copy);
}

}  // namespace
